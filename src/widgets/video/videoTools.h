#pragma once
// The video pages. Each copies its options on the interface thread when Start is pressed
// (condition) and hands them, with the record, to one processing function of
// modules/video; workers read only that copy.

#include "modules/video/videos.h"
#include "widgets/framework/optionRows.h"
#include "widgets/framework/tools.h"

class QButtonGroup;
class QIntValidator;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;

// What a video record carries besides the framework's fields: the prober's report, the
// duration text and the container tags, each under its own key, so no tag can stand in for
// a field of the record.
namespace videoItem {
ItemMap fromRecord(const VideoRecord &record);
VideoReport origin(const Item &item);
VideoTags tags(const Item &item);
QString duration(const Item &item);
// The display texts of the video list pages: title (or file stem), author, duration,
// extension, size.
QStringList display(const Item &item);
} // namespace videoItem

// The hooks the six video list pages share.
class VideoListPage : public BaseViewList
{
    Q_OBJECT
public:
    explicit VideoListPage(const ToolInfo &info, QObject *parent = nullptr);

    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    QStringList searchList(const Item &item) const override;
    void setOutExt(const QString &ext);
};

class VideoConv : public VideoListPage, public FormatRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit VideoConv(QObject *parent = nullptr);
    void setUI() override;
    // Only the title: this page's search does not look at the author.
    QStringList searchList(const Item &item) const override;
    bool doTask(const Item &item) override;

public Q_SLOTS:
    void cboxFormatTextChanged(const QString &text);
};

class VideoCompression : public VideoListPage, public QualityRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit VideoCompression(QObject *parent = nullptr);
    void setUI() override;
    bool condition() override;
    bool doTask(const Item &item) override;
};

class VideoToGIF : public VideoListPage, public QualityRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit VideoToGIF(QObject *parent = nullptr);
    void setUI() override;
    bool condition() override;
    bool doTask(const Item &item) override;

    QLabel *labRange = nullptr;
    QRadioButton *radioFullRange = nullptr;
    QRadioButton *radioCustomRange = nullptr;
    QLabel *labelFrom = nullptr;
    QTimeEdit *timeFrom = nullptr;
    QLabel *labelTo = nullptr;
    QTimeEdit *timeTo = nullptr;
    QButtonGroup *btnsQuality = nullptr;
    QButtonGroup *btnsDuration = nullptr;
};

class VideoMerge : public VideoListPage, public FormatRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit VideoMerge(QObject *parent = nullptr);
    void setUI() override;
    bool doTask() override;
    using VideoListPage::doTask;

public Q_SLOTS:
    void slotCboxFormatTextChanged(const QString &text);
};

class VideoThumbnail : public VideoListPage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit VideoThumbnail(QObject *parent = nullptr);
    void setUI() override;
    bool condition() override;
    bool doTask(const Item &item) override;

    QLabel *labSize = nullptr;
    QLabel *labRows = nullptr;
    QLineEdit *txtRows = nullptr;
    QLabel *labColumns = nullptr;
    QLineEdit *txtColumns = nullptr;
    QIntValidator *sizeValidator = nullptr;
};

class VideoExtractAudio : public VideoListPage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit VideoExtractAudio(QObject *parent = nullptr);
    bool doTask(const Item &item) override;
};

// Registers the video tools in the running edition (as far as they run on this system).
void registerVideoTools();
// The same for a named edition.
void registerVideoTools(const QString &edition);
