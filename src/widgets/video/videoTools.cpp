#include "widgets/video/videoTools.h"

#include "widgets/framework/tools.h"

void registerVideoTools()
{
}
