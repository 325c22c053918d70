#pragma once
// Option rows that several pages show alike. A page takes a row by deriving from its struct
// beside its base, so that the row's widgets are members of the page under their usual names;
// it builds the row in its constructor at the place the row stands and styles it in setUI:
//
//   class AudioConv : public BaseViewList, public FormatRow { ... };
//
//   AudioConv::AudioConv(QObject *parent) : BaseViewList(info(), parent)
//   {
//       addFormatRow(layArea, info().outExts);
//       setOutExt(chosenFormat());
//       connect(cboxFormat, &QComboBox::currentTextChanged, this, &AudioConv::cboxFormatTextChanged);
//       setUI();
//   }
//   void AudioConv::setUI() { BaseViewList::setUI(); styleFormatRow(); }
//
// What a choice means for the task (the option keys and values) stays with the page.

#include <QList>
#include <QSizePolicy>
#include <QString>
#include <QStringList>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QRadioButton;
class QSpacerItem;
class QVBoxLayout;

// A blank of w x h pixels between rows or after the widgets of a line.
QSpacerItem *spacer(int w, int h, QSizePolicy::Policy hp = QSizePolicy::Fixed,
                    QSizePolicy::Policy vp = QSizePolicy::Fixed);

// A line for what Start refuses: it wraps, and stays hidden until there is something to say.
QLabel *addWarningRow(QVBoxLayout *area);

// "Output format": a label over a box of the extensions without their dots (the first one
// chosen, 150 x 30 pixels at least), then a blank of 10.
struct FormatRow {
    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

    void addFormatRow(QVBoxLayout *area, const QStringList &exts);
    // The format shown, in lower case and without blanks around it: "png".
    QString chosenFormat() const;
    // Does nothing on a page that has not built the row.
    void styleFormatRow() const;
};

// A label over radio buttons side by side at the left, 20 pixels apart, the one at `checked`
// on. The buttons are siblings in the option area, so one of them is on at a time unless the
// page puts them in a group of its own.
struct ChoiceRow {
    QLabel *label = nullptr;
    QList<QRadioButton *> radios;
    QHBoxLayout *layout = nullptr;
};
ChoiceRow addChoiceRow(QVBoxLayout *area, const QString &title, const QStringList &choices, int checked);
void styleChoiceRow(QLabel *label, const QList<QRadioButton *> &radios);

// "Quality": High, Medium and Low, Medium on.
struct QualityRow {
    QLabel *labQuality = nullptr;
    QRadioButton *radioHigh = nullptr;
    QRadioButton *radioMedium = nullptr;
    QRadioButton *radioLow = nullptr;
    QHBoxLayout *layQuality = nullptr;

    void addQualityRow(QVBoxLayout *area);
    // `high` or `low` when that button is on, else `medium`.
    QString chosenQuality(const QString &high, const QString &medium, const QString &low) const;
    // Does nothing on a page that has not built the row.
    void styleQualityRow() const;
};
