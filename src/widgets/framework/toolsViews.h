#pragma once
// Makes the view, model and painter of a file-list tool from the item views.

#include <QSize>

#include "widgets/framework/toolsModel.h"
#include "widgets/framework/views.h"

class BaseViewList;
class BaseViewIcon;

using ToolListDelegate = DelegateList;
using ToolIconDelegate = DelegateIcon;

// Box covers are fitted into, per view kind.
inline QSize listCoverSize() { return ViewList::CoverSize; }
inline QSize iconCellSize() { return ViewIcon::CoverSize; }

// Builds and wires the parts of a list tool (view, model, painter) on `tool`.
void makeListParts(BaseViewList *tool);
// Builds and wires the parts of an icon tool.
void makeIconParts(BaseViewIcon *tool);
