#pragma once
// The modal dialog shown while a tool's add thread reads the files just chosen or dropped.

#include <QDialog>

#include "ui_wProgress.h"

class WProgress : public QDialog, public Ui_wProgress
{
    Q_OBJECT
public:
    explicit WProgress(QWidget *parent = nullptr);

    void setUI();
    // `data`: the file just read; `progress`: share of the add done, 0 to 100.
    // At 100 or more the bar goes back to 0 and the dialog closes.
    void updateValue(const QString &data, double progress);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Only the end of the add closes the dialog: the window's close button does not
    // interrupt an add half-way.
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    bool closing_ = false;
};
