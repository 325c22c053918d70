/*
 * Declares four image pages and the function that registers them. The metadata page works on one
 * file through the panel it inherits from MetaPanelPage, so its doTask takes no argument, while
 * the compression, conversion and resize pages are list pages whose doTask is handed one item.
 * Each page pairs a static info() with a constructor that needs only a parent.
 */
#pragma once
// The image metadata, compression, conversion and resize pages.

#include "widgets/framework/optionRows.h"
#include "widgets/images/imageBase.h"
#include "widgets/media/metaPanelPage.h"

class QCheckBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QRadioButton;

class ImageMeta : public MetaPanelPage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit ImageMeta(QObject *parent = nullptr);
    ItemMap getMeta(const Item &item) override;
    // Pending edits are copied for the task here.
    bool condition() override;
    bool doTask() override;
    using BaseMultiplePage::doTask;
};

class ImageCompression : public ImageViewList
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit ImageCompression(QObject *parent = nullptr);
    void setUI() override;
    bool condition() override;
    // Declaring this overload hides the base's other doTask overloads by name; the using line
    // below brings them back.
    bool doTask(const Item &item) override;
    using ImageViewList::doTask;

    QLabel *labQuality = nullptr;
    QRadioButton *radioGeneral = nullptr;
    QRadioButton *radioLow = nullptr;
};

// ImageViewList has to stay first: moc needs the QObject base ahead of any plain one.
class ImageConv : public ImageViewList, public FormatRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit ImageConv(QObject *parent = nullptr);
    void setUI() override;
    void setOutExt(const QString &ext);
    bool doTask(const Item &item) override;
    using ImageViewList::doTask;

public Q_SLOTS:
    void slotCboxFormatTextChanged(const QString &text);
};

class ImageResize : public ImageViewList
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit ImageResize(QObject *parent = nullptr);
    void setUI() override;
    void clearUI() override;
    bool condition() override;
    void setOption();
    bool doTask(const Item &item) override;
    using ImageViewList::doTask;
    // Width / height rounded to hundredths, halves to even; 0 when height is 0.
    static double roundRatio(int width, int height);

    // Starts at 0, which is also what roundRatio returns for a height of 0, so check it before
    // dividing by it.
    double sizeRatio = 0;
    QLabel *labWidth = nullptr;
    QLineEdit *txtWidth = nullptr;
    QLabel *labHeight = nullptr;
    QLineEdit *txtHeight = nullptr;
    QCheckBox *cboxRatio = nullptr;
    QIntValidator *validator = nullptr;
    QLabel *labWarning = nullptr;

public Q_SLOTS:
    void changeRatio();
    void widthChanged(const QString &txt);
    void heightChanged(const QString &txt);
};

void registerImagePages();
