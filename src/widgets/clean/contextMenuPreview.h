#pragma once
// Preview of the two context menus, shown beside the switch: the classic menu on the left,
// the Windows 11 menu on the right.

#include <QWidget>

#include "ui_contextMenuPreview.h"

class WSwitchWinMenu : public QWidget, public Ui_wSwitchWinMenu
{
    Q_OBJECT
public:
    explicit WSwitchWinMenu(QWidget *parent = nullptr);
    // Re-applies the caption colour of the current theme; the pictures stay as they are.
    void setUI();
};
