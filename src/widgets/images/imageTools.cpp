#include "widgets/images/imageTools.h"

#include "widgets/framework/tools.h"
#include "widgets/images/imageDocTools.h"

void registerImageTools()
{
    registerImageDocTools();
}
