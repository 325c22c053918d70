#include "widgets/books/bookTools.h"

#include "widgets/framework/tools.h"

void registerBookTools()
{
}
