#pragma once
// The audio pages: conversion, compression, merging (list pages), splitting and tag editing
// (single-file pages). Options that workers read are copied under a lock on the interface
// thread; the processing itself is one call into modules/audio per task.

#include "modules/audio/audios.h"
#include "widgets/framework/optionRows.h"
#include "widgets/framework/tools.h"
#include "widgets/media/metaPanelPage.h"
#include "widgets/media/splitModes.h"

#include <QString>

#include <mutex>

class QLabel;
class QLineEdit;
class QRadioButton;
class QTimeEdit;

// Registers the audio tools in the running edition.
void registerAudioTools();

// The facts of getAudioMeta as record keys, in their order, plus "durationSeconds".
ItemMap audioFactsMap(const AudioFacts &facts);
// title, author, duration, size: the row of the audio list pages.
QStringList audioDisplay(const Item &item);

// A text option that the interface thread writes and workers read.
class GuardedText
{
public:
    void set(const QString &v)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = v;
    }
    QString get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    QString value_;
};

class AudioConv : public BaseViewList, public FormatRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit AudioConv(QObject *parent = nullptr);

    void setUI() override;
    void setOutExt(const QString &ext);
    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    QStringList searchList(const Item &item) const override;
    bool doTask(const Item &item) override;

public Q_SLOTS:
    void cboxFormatTextChanged(const QString &text);

private:
    GuardedText outExt_;
};

class AudioCompression : public BaseViewList, public QualityRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit AudioCompression(QObject *parent = nullptr);

    void setUI() override;
    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    QStringList searchList(const Item &item) const override;
    bool doTask(const Item &item) override;
    QString quality() const { return quality_.get(); }

private:
    void qualityChanged();
    GuardedText quality_;
};

class AudioMerge : public BaseViewList, public FormatRow
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit AudioMerge(QObject *parent = nullptr);

    void setUI() override;
    void setOutExt(const QString &ext);
    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    QStringList searchList(const Item &item) const override;
    bool doTask() override;
    qint64 allDuration() const { return allDuration_.load(); }

public Q_SLOTS:
    void slotCboxFormatTextChanged(const QString &text);

private:
    GuardedText outExt_;
    std::atomic<qint64> allDuration_{-1};   // -1: no run yet
};

class AudioSplit : public MetaPanelPage, public SplitModes
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit AudioSplit(QObject *parent = nullptr);

    void setUI() override;
    void clearUI() override;
    ItemMap getMeta(const Item &item) override;
    // Takes the mode and its input; refuses with a message when they give no usable pieces.
    bool condition() override;
    void setItem() override;
    bool doTask() override;
    // The pieces Start settled on.
    QList<MediaPiece> plannedPieces() const;

    QRadioButton *radioChapters = nullptr;

private:
    mutable std::mutex planMutex_;
    QList<MediaPiece> pieces_;
};

class AudioMeta : public MetaPanelPage
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit AudioMeta(QObject *parent = nullptr);

    ItemMap getMeta(const Item &item) override;
    bool condition() override;
    bool doTask() override;
};
