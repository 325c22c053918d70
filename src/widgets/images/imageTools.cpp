/*
 * Registers the image tools, the document group first, then the pages.
 */
#include "widgets/images/imageTools.h"

#include "widgets/framework/tools.h"
#include "widgets/images/imageDocTools.h"
#include "widgets/images/imagePages.h"

void registerImageTools()
{
    registerImageDocTools();
    registerImagePages();
}
