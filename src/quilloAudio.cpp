/*
 * Runs the shared entry as the audio edition, returning its exit code.
 */
#include "products.h"

int main()
{
    return start(QStringLiteral("QuilloAudio"));
}
