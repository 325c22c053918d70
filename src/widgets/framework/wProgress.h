#pragma once
// The modal dialog shown while a tool's add thread reads the files just chosen or dropped.
// Its window's close button hides it and the add goes on; Escape does nothing.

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

Q_SIGNALS:
    // The user closed the dialog before the add ended.
    void closedByUser();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void reject() override;

private:
    bool closing_ = false;
};
