#pragma once
// The file-utility tools of the miscellaneous edition: encrypt and decrypt, split and merge,
// and checksums. Each page copies its options on the interface thread when Start is pressed
// (condition); workers read that copy through taskOption().

#include "widgets/framework/tools.h"

#include <QList>
#include <QPair>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QDoubleValidator;
class QIntValidator;
class QLabel;
class QLineEdit;
class QRadioButton;

// The option panel and start check shared by the encrypt and decrypt pages.
class PasswordTool : public BaseViewList
{
    Q_OBJECT
public:
    explicit PasswordTool(const ToolInfo &info, QObject *parent = nullptr);

    void setUI() override;
    // Checks the two fields and keeps the trimmed password for the run.
    bool condition() override;
    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    QStringList searchList(const Item &item) const override;

    QLabel *labPwd = nullptr;
    QLineEdit *txtPwd = nullptr;
    QLabel *labConfirmPwd = nullptr;
    QLineEdit *txtConfirmPwd = nullptr;
    QCheckBox *chboxPwd = nullptr;
    QLabel *labWarning = nullptr;

public Q_SLOTS:
    void showHidePwd();

protected:
    // Output name from the input's file name.
    virtual QString outputName(const QString &fileName) const = 0;
    // Runs the processing function; raises MiscError.
    virtual bool process(const QString &src, const QString &dst, const QString &password, const Item &item) = 0;
    bool runTask(const Item &item, const QString &action, const QString &errorPrefix);
};

class EncryptFile : public PasswordTool
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit EncryptFile(QObject *parent = nullptr);
    bool doTask(const Item &item) override;

protected:
    QString outputName(const QString &fileName) const override;
    bool process(const QString &src, const QString &dst, const QString &password, const Item &item) override;
};

class DecryptFile : public PasswordTool
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit DecryptFile(QObject *parent = nullptr);
    bool doTask(const Item &item) override;

protected:
    QString outputName(const QString &fileName) const override;
    bool process(const QString &src, const QString &dst, const QString &password, const Item &item) override;
};

class SplitFile : public BaseViewList
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit SplitFile(QObject *parent = nullptr);

    void setUI() override;
    // Keeps the choice and both texts for the run.
    bool condition() override;
    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    QStringList searchList(const Item &item) const override;
    bool doTask(const Item &item) override;

    // Part size in bytes from the option texts; raises MiscError when they give none.
    static qint64 partSizeFor(bool bySize, const QString &sizeText, const QString &numText, qint64 fileSize);

    QRadioButton *radioSize = nullptr;
    QLineEdit *txtSize = nullptr;
    QRadioButton *radioNum = nullptr;
    QLineEdit *txtNum = nullptr;
    QDoubleValidator *sizeValidator = nullptr;
    QIntValidator *numValidator = nullptr;
    QList<QPair<QRadioButton *, QLineEdit *>> uiCtls;
};

class MergeFile : public BaseViewList
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit MergeFile(QObject *parent = nullptr);

    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    QStringList searchList(const Item &item) const override;
    bool doTask() override;
    using BaseViewList::doTask;
};

class FileChecksum : public BaseViewList
{
    Q_OBJECT
public:
    static const ToolInfo &info();
    explicit FileChecksum(QObject *parent = nullptr);

    void setUI() override;
    // Keeps the checked labels, in table order, for the run.
    bool condition() override;
    ItemMap getMeta(const Item &item) override;
    QStringList getDisplay(const Item &item) override;
    bool doTask(const Item &item) override;
    void setDisplay(const Item &item);

    // Label (box text, report label) and checksum name, in box and report order.
    static const QList<QPair<QString, QString>> &hashAlgo();

    QCheckBox *chboxAll = nullptr;
    QButtonGroup *btnsAlgo = nullptr;

public Q_SLOTS:
    void btnsClick(QAbstractButton *button);
    void setChboxAll();
};

// Registers the five tools in the running edition (as far as they run on this system).
void registerMiscTools();
// The same for a named edition.
void registerMiscTools(const QString &edition);
