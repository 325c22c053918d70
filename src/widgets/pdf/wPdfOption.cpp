/*
 * Turns a PageOption into the state of the dialog's controls and, on OK, turns the controls back
 * into a PageOption. The constructor fills the controls, connects the signals and calls setUI(),
 * which runs again whenever a radio button toggles. setPdfOption() checks a typed list, then emits
 * the choice with the row number it was given, so the receiver knows which row to change.
 */
#include "widgets/pdf/wPdfOption.h"

#include "modules/core/functions.h"
#include "widgets/framework/style.h"
#include "widgets/framework/widgetHelpers.h"

WPdfOption::WPdfOption(QWidget *parent, const PageOption &option, bool applyAll, const QString &pageNum, int row)
    : QDialog(parent), row(row), pageNum(pageNum), placeHolderText(QStringLiteral("1,3-5,10"))
{
    setupUi(this);
    resize(430, 350);
    labInfo->setWordWrap(true);
    checkAll->setChecked(applyAll);

    // The stored choice is restored before the toggled signals are connected, so setUI() does not
    // run here; the call at the end of the constructor does the first styling. A text field is
    // filled only for the mode that owns it.
    switch (option.tp) {
    case PDFOption::SPECIFIC:
        radioSpecific->setChecked(true);
        txtSpecific->setText(option.value);
        break;
    case PDFOption::EXCLUDE:
        radioExclude->setChecked(true);
        txtExclude->setText(excludedPagesText(option.value));
        break;
    case PDFOption::ODD:
        radioOdd->setChecked(true);
        break;
    case PDFOption::EVEN:
        radioEven->setChecked(true);
        break;
    case PDFOption::REVERSE:
        radioReverse->setChecked(true);
        break;
    default:
        radioAll->setChecked(true);
        break;
    }
    radioAll->setText(::tr("All pages") + QStringLiteral(" (") + pageNum + QStringLiteral(")"));

    for (QRadioButton *radio : {radioAll, radioSpecific, radioExclude, radioOdd, radioEven, radioReverse})
        connect(radio, &QRadioButton::toggled, this, &WPdfOption::setUI);

    const QSize text = FONTMCS(btnOK);
    btnOK->setFixedSize(text.width() + 50, text.height() + 15);
    connect(btnOK, &QPushButton::clicked, this, &WPdfOption::setPdfOption);

    for (QLineEdit *edit : {txtSpecific, txtExclude}) {
        edit->setFixedHeight(25);
        edit->setPlaceholderText(placeHolderText);
    }
    setUI();
}

void WPdfOption::setUI()
{
    setStyleSheet(StyleSheet::widget(QStringLiteral("#wPdfOption")));
    labInfo->setStyleSheet(StyleSheet::labelWarning());
    for (QRadioButton *radio : {radioAll, radioSpecific, radioExclude, radioOdd, radioEven, radioReverse})
        radio->setStyleSheet(StyleSheet::radiobox());
    checkAll->setStyleSheet(StyleSheet::checkbox());
    btnOK->setStyleSheet(StyleSheet::button());
    // Only the field of the selected radio button accepts typing. The other is read-only but keeps
    // its text, so switching modes back and forth loses nothing.
    const QList<QPair<QRadioButton *, QLineEdit *>> fields = {{radioSpecific, txtSpecific}, {radioExclude, txtExclude}};
    for (const auto &[radio, edit] : fields) {
        edit->setReadOnly(!radio->isChecked());
        edit->setStyleSheet(radio->isChecked() ? StyleSheet::edit() : StyleSheet::editDisable());
    }
}

void WPdfOption::setPdfOption()
{
    PageOption record;
    // Returns false after showing the hint in labInfo. The caller then returns before the signal
    // and accept(), which leaves the dialog open with the text intact.
    auto checked = [this](QLineEdit *edit) {
        if (isValidPageRange(edit->text()))
            return true;
        labInfo->setText(::tr("Invalid page range. Use a format like") + QStringLiteral(": ") + placeHolderText);
        return false;
    };
    if (radioSpecific->isChecked()) {
        if (!checked(txtSpecific))
            return;
        record = getOptionData(PDFOption::SPECIFIC, txtSpecific->text());
    } else if (radioExclude->isChecked()) {
        if (!checked(txtExclude))
            return;
        record = getOptionData(PDFOption::EXCLUDE, txtExclude->text());
    } else if (radioOdd->isChecked()) {
        record = getOptionData(PDFOption::ODD);
    } else if (radioEven->isChecked()) {
        record = getOptionData(PDFOption::EVEN);
    } else if (radioReverse->isChecked()) {
        record = getOptionData(PDFOption::REVERSE);
    } else {
        record = getOptionData(PDFOption::ALL);
    }
    // Emitted before accept(), so a directly connected receiver has the choice by the time the
    // dialog reports that it is finished.
    Q_EMIT sigSetPdfOption(row, record, checkAll->isChecked());
    accept();
}
