#pragma once
// A picture label that reports a left press as a click.

#include <QLabel>

class CoverArea : public QLabel
{
    Q_OBJECT
public:
    explicit CoverArea(QWidget *parent = nullptr);

Q_SIGNALS:
    void sigClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
