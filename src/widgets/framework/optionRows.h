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

#include <QSizePolicy>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QSpacerItem;
class QVBoxLayout;

// A blank of w x h pixels between rows or after the widgets of a line.
QSpacerItem *spacer(int w, int h, QSizePolicy::Policy hp = QSizePolicy::Fixed,
                    QSizePolicy::Policy vp = QSizePolicy::Fixed);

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
