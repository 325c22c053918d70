#pragma once
// The settings dialog: output folder, appearance and the About page. Every change is
// stored in the profile the moment it is made; there is nothing to confirm or cancel.
#include <QDialog>
#include <QMap>
#include <QString>

#include "ui_wSettings.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;

class WSettings : public QDialog, public Ui_wSettings
{
    Q_OBJECT

public:
    explicit WSettings(QWidget *parent = nullptr);

    // Applies the current theme to every widget of the dialog and renders the About table anew.
    void setUI();
    // The About table as rich text, built for the current theme at every call.
    QString htmlAbout() const;

    QString preSelPath;                                   // where the folder chooser opens
    QButtonGroup *grpSettings = nullptr;                  // btnGeneral, btnAbout
    QAbstractButton *curBtn = nullptr;                    // the side button whose page is shown
    QMap<QAbstractButton *, QWidget *> pages;
    QLabel *labOutput = nullptr;
    QPushButton *btnOutput = nullptr;
    QPushButton *btnChangeOut = nullptr;
    QLabel *labTheme = nullptr;
    QRadioButton *radioLight = nullptr;
    QRadioButton *radioDark = nullptr;
    QRadioButton *radioAuto = nullptr;
    QButtonGroup *grpTheme = nullptr;                     // radioLight, radioDark, radioAuto
    QPushButton *btnTitle = nullptr;
    QLabel *labAbout = nullptr;

Q_SIGNALS:
    // Theme::theme() has just changed.
    void signTheme();

public Q_SLOTS:
    void barButtonsClick(QAbstractButton *button);
    void themeChanged(QAbstractButton *button);
    void openOutput();
    void changeOutput();
    void openLink(const QString &link);
};
