#pragma once
// The modes of the audio and video splitters, each a radio button over its input, taken by a
// page the way it takes an option row (widgets/framework/optionRows.h): a warning line on top
// for what Start refuses, "Split by fixed duration" (one minute) and "Split into equal parts"
// (three), and last, since its rows grow at the bottom, "Split by time range" with the range
// editor. A page may put modes of its own between them.
//
//   class AudioSplit : public MetaPanelPage, public SplitModes { ... };
//   addSplitModes(layArea);  ...modes of the page...  addRangeMode(layArea, this);
//   setUI():  styleSplitModes();   // each input editable only while its mode is on

#include "widgets/media/timeRange.h"

class QLabel;
class QLineEdit;
class QObject;
class QRadioButton;
class QTimeEdit;
class QVBoxLayout;

struct SplitModes {
    using TimeRange = ::TimeRange;   // the pages' own name for the range editor

    QLabel *labWarning = nullptr;
    QRadioButton *radioFixed = nullptr;
    QTimeEdit *timeFixed = nullptr;
    QRadioButton *radioEqual = nullptr;
    QLineEdit *txtEqual = nullptr;
    QRadioButton *radioRange = nullptr;
    TimeRange *timeRange = nullptr;

    // The warning line (hidden), then the fixed-duration mode, on, and the equal-parts mode.
    void addSplitModes(QVBoxLayout *area);
    // The time-range mode; `owner` keeps the range editor.
    void addRangeMode(QVBoxLayout *area, QObject *owner);
    // Does nothing until the modes are built.
    void styleSplitModes() const;
};
