#include "widgets/pdf/pdfTools.h"

#include "widgets/framework/tools.h"

void registerPdfTools()
{
}
