#include "widgets/images/imageTools.h"

#include "widgets/framework/tools.h"

void registerImageTools()
{
}
