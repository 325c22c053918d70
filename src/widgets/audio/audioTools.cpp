#include "widgets/audio/audioTools.h"

#include "widgets/framework/tools.h"

void registerAudioTools()
{
}
