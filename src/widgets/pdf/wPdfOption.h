#pragma once
// The dialog in which the merge tool's user picks the pages of one PDF.

#include "modules/pdf/pdfs.h"
#include "ui_wPdfOption.h"

#include <QDialog>

class WPdfOption : public QDialog, public Ui_wPdfOption
{
    Q_OBJECT
public:
    // `option`: the row's current choice; `applyAll`: the first state of "Apply to All PDFs";
    // `pageNum`: the PDF's page count as text; `row`: sent back with the choice.
    explicit WPdfOption(QWidget *parent = nullptr, const PageOption &option = PageOption(), bool applyAll = false,
                        const QString &pageNum = QStringLiteral("1"), int row = 0);

    void setUI();

    int row = 0;
    QString pageNum;
    QString placeHolderText;

public Q_SLOTS:
    // OK: checks a typed list, sends the choice and closes; a bad list keeps the dialog open.
    void setPdfOption();

Q_SIGNALS:
    void sigSetPdfOption(int row, const PageOption &option, bool applyAll);
};
