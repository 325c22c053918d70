#pragma once
// The image pages whose output is a new kind of document: images to an e-book, to a PDF, to
// an animated GIF, and each image to an icon file. Options are copied in condition() on the
// interface thread; doTask reads that copy and makes one call into the image module.

#include "widgets/framework/optionRows.h"
#include "widgets/framework/tools.h"
#include "widgets/images/imageBase.h"

#include <QList>
#include <QPair>

class QComboBox;
class QHBoxLayout;
class QIntValidator;
class QLabel;
class QLineEdit;
class QRadioButton;

class ImageToEpub : public ImageViewIcon
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit ImageToEpub(QObject *parent = nullptr);
    bool doTask() override;
};

class ImageToPDF : public ImageViewIcon
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit ImageToPDF(QObject *parent = nullptr);
    bool doTask() override;
};

class ImageToAnimation : public ImageViewIcon
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit ImageToAnimation(QObject *parent = nullptr);
    void setUI() override;
    bool condition() override;
    bool doTask() override;

    QLabel *labSize = nullptr;
    QLabel *labWidth = nullptr;
    QLineEdit *txtWidth = nullptr;
    QLabel *labHeight = nullptr;
    QLineEdit *txtHeight = nullptr;
    QLabel *labDelay = nullptr;
    QLineEdit *txtDelay = nullptr;
    QLabel *labLoop = nullptr;
    QRadioButton *radioInfinite = nullptr;
    QRadioButton *radioTimes = nullptr;
    QLineEdit *txtTimes = nullptr;
    QHBoxLayout *laySize = nullptr;
    QHBoxLayout *layLoop = nullptr;
    QIntValidator *sizeValidator = nullptr;
};

class ImageToIcon : public ImageViewList, public FormatRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    // Size texts and edges, in the order of the size box and of the renditions made.
    static const QList<QPair<QString, int>> &iconSizes();
    explicit ImageToIcon(QObject *parent = nullptr);
    void setUI() override;
    bool condition() override;
    bool doTask(const Item &item) override;

    QLabel *labSize = nullptr;
    QComboBox *cboxSize = nullptr;
    QLabel *labDPI = nullptr;
    QLineEdit *txtDPI = nullptr;
};

// Registers the four pages in the running edition, in the catalogue's definition order.
void registerImageDocTools();
