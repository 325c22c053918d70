/*
 * Builds five list pages that encrypt, decrypt, split, merge and hash files. Where a page has
 * options, condition() copies them from the controls into the option map, and doTask() reads them
 * back through taskOption() without touching a control. The encrypt and decrypt pages share one
 * base class for their panel and run sequence, and supply only texts, an output name and the
 * processing call. Merging treats the whole list as one job, while the other pages work on one
 * record at a time.
 */
#include "widgets/files/miscTools.h"

#include "modules/core/functions.h"
#include "modules/core/log.h"
#include "modules/files/misc.h"
#include "widgets/framework/style.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QList<ProductList> EDITIONS = {ProductList::Ultra, ProductList::Tool};

QString fileNameOf(const QString &path) { return QFileInfo(path).fileName(); }

// The record's title when it has one, else the given text.
QString titleOr(const Item &item, const QString &fallback)
{
    // Presence decides, not content: a title that is set but empty is still returned.
    return item->contains(QStringLiteral("title")) ? item->value(QStringLiteral("title")).toString() : fallback;
}

// Only joins the two texts and creates nothing on disk. QDir returns an absolute name unchanged,
// so callers pass a bare file name.
QString outputFile(const QString &folder, const QString &name) { return QDir(folder).filePath(name); }

ItemRecord listTemplate(bool hasProgress)
{
    // Works on a copy, so the base page's own template keeps its settings.
    ItemRecord r = BaseViewList::info().initItem;
    r.setHasThumbnail(false);
    r.setHasProgress(hasProgress);
    return r;
}

QSpacerItem *spacer(int w, int h, QSizePolicy::Policy hp = QSizePolicy::Fixed, QSizePolicy::Policy vp = QSizePolicy::Fixed)
{
    return new QSpacerItem(w, h, hp, vp);
}

// What all five pages share: the editions that carry them, both platforms, files of any kind.
template <typename T>
ToolInfo miscInfo(const QString &id, const QString &name, const QString &description, bool hasProgress)
{
    ToolInfo t = describeTool<T>(BaseViewList::info(), id);
    t.name = name;
    t.description = description;
    t.category = EDITIONS;
    t.support = WIN || MAC;
    t.inExts = QStringList();
    t.initItem = listTemplate(hasProgress);
    return t;
}

// Name (or title) and size, for the pages that show a file by its stem.
QStringList stemAndSize(const Item &item)
{
    return {titleOr(item, miscStem(item->inPath())), formatBytes(item->size())};
}

} // namespace

// ---- encrypt and decrypt ---------------------------------------------------------------------

PasswordTool::PasswordTool(const ToolInfo &info, QObject *parent) : BaseViewList(info, parent)
{
    labPwd = new QLabel(::tr("Password"));
    layArea->addWidget(labPwd);
    txtPwd = new QLineEdit;
    txtPwd->setPlaceholderText(::tr("Enter your password"));
    txtPwd->setEchoMode(QLineEdit::Password);
    txtPwd->setFixedSize(150, 25);
    layArea->addWidget(txtPwd);
    layArea->addItem(spacer(20, 10));

    labConfirmPwd = new QLabel(::tr("Confirm password"));
    layArea->addWidget(labConfirmPwd);
    txtConfirmPwd = new QLineEdit;
    txtConfirmPwd->setPlaceholderText(::tr("Re-enter your password"));
    txtConfirmPwd->setEchoMode(QLineEdit::Password);
    txtConfirmPwd->setFixedSize(150, 25);
    layArea->addWidget(txtConfirmPwd);
    layArea->addItem(spacer(20, 10));

    chboxPwd = new QCheckBox(::tr("Show Password"));
    layArea->addWidget(chboxPwd);
    // clicked comes from the user's action only; a setChecked() call in code would not update the
    // two fields.
    connect(chboxPwd, &QCheckBox::clicked, this, &PasswordTool::showHidePwd);
    layArea->addItem(spacer(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    labWarning = new QLabel;
    layArea->addWidget(labWarning);
    labWarning->hide();
    layArea->addItem(spacer(20, 10));
    // Has to come last, because setUI() styles every control created above.
    setUI();
}

void PasswordTool::setUI()
{
    BaseViewList::setUI();
    // labPwd stands for all the controls here. It is created first, so setUI() must not be called
    // between that point and the creation of labWarning.
    if (!labPwd)
        return;   // the base constructor's own call, before the controls exist
    labPwd->setStyleSheet(StyleSheet::labelBlock());
    labConfirmPwd->setStyleSheet(StyleSheet::labelBlock());
    txtPwd->setStyleSheet(StyleSheet::edit());
    txtConfirmPwd->setStyleSheet(StyleSheet::edit());
    chboxPwd->setStyleSheet(StyleSheet::checkbox());
    labWarning->setStyleSheet(StyleSheet::labelWarning());
}

bool PasswordTool::condition()
{
    // Spaces at both ends are dropped before the checks, so a field holding only spaces counts as
    // empty, while spaces inside the password are kept.
    const QString pwd = txtPwd->text().trimmed();
    const QString confirm = txtConfirmPwd->text().trimmed();
    QString warning;
    if (pwd.isEmpty())
        warning = ::tr("Password is required.");
    else if (confirm.isEmpty())
        warning = ::tr("Please confirm your password.");
    else if (pwd != confirm)
        warning = ::tr("Passwords do not match.");
    // Leaves before the option map is written, so a rejected entry never gets into it.
    if (!warning.isEmpty()) {
        labWarning->setText(warning);
        labWarning->show();
        return false;
    }
    // Clears the message a previous failed attempt may have left on the page.
    labWarning->hide();
    // Kept only in memory for this run; never logged.
    option.insert(QStringLiteral("password"), pwd);
    return true;
}

ItemMap PasswordTool::getMeta(const Item &item)
{
    Q_UNUSED(item)
    return {};
}

QStringList PasswordTool::getDisplay(const Item &item) { return stemAndSize(item); }

QStringList PasswordTool::searchList(const Item &item) const
{
    // Same text as the first column of getDisplay(), so a search looks at what the row shows.
    return {titleOr(item, miscStem(item->inPath()))};
}

void PasswordTool::showHidePwd()
{
    const QLineEdit::EchoMode mode = chboxPwd->isChecked() ? QLineEdit::Normal : QLineEdit::Password;
    txtPwd->setEchoMode(mode);
    txtConfirmPwd->setEchoMode(mode);
}

// Common run sequence: the subclass's doTask() supplies the log texts, outputName() the target
// name and process() the work. A false result from process() and a caught exception both end in
// false, and the record's output path is then left as it was.
bool PasswordTool::runTask(const Item &item, const QString &action, const QString &errorPrefix)
{
    // The name stays reserved until this task ends, so parallel rows never share it.
    UniqueNameScope names;
    const QString inPath = item->inPath();
    const QString outPath = genUniqueFileName(outputFile(taskOutputPath(), outputName(fileNameOf(inPath))));
    // Taken from the run's copy and not from txtPwd, which belongs to the interface thread and may
    // be edited meanwhile.
    const QString password = taskOption().value(QStringLiteral("password")).toString();
    logInfo(action + inPath + QStringLiteral(" to ") + outPath);
    try {
        if (process(inPath, outPath, password, item)) {
            // Set only after process() has succeeded, so the record is not pointed at an output
            // that failed.
            item->setOutPath(outPath);
            return true;
        }
    } catch (const MiscError &e) {
        logError(errorPrefix + e.message());
    } catch (const std::exception &e) {
        logError(errorPrefix + QString::fromUtf8(e.what()));
    }
    return false;
}

const ToolInfo &EncryptFile::info()
{
    // Built on the first call and kept from then on, so the translated texts stay in the language
    // that was active at that moment. The final true gives the rows a progress display, which
    // process() feeds through progressCallback(item).
    static const ToolInfo i = miscInfo<EncryptFile>(
        QStringLiteral("EncryptFile"), ::tr("Encrypt File"),
        ::tr("Encrypt files for confidentiality and integrity, protecting sensitive data with "
             "password-based security."), true);
    return i;
}

// info() is static, so it can be called here before the object itself is constructed.
EncryptFile::EncryptFile(QObject *parent) : PasswordTool(info(), parent) {}

bool EncryptFile::doTask(const Item &item)
{
    return runTask(item, QStringLiteral("Encrypting file: "), QStringLiteral("Error occurred while encrypting file: "));
}

// Appends to the full name instead of replacing the extension: "report.pdf" becomes
// "report.pdf.enca", so the original extension is still in the name.
QString EncryptFile::outputName(const QString &fileName) const { return fileName + QStringLiteral(".enca"); }

bool EncryptFile::process(const QString &src, const QString &dst, const QString &password, const Item &item)
{
    return encryptFile(src, dst, password, progressCallback(item));
}

const ToolInfo &DecryptFile::info()
{
    static const ToolInfo i = miscInfo<DecryptFile>(
        QStringLiteral("DecryptFile"), ::tr("Decrypt File"),
        ::tr("Decrypt files using your password, restoring original data securely and reliably."), true);
    return i;
}

DecryptFile::DecryptFile(QObject *parent) : PasswordTool(info(), parent) {}

bool DecryptFile::doTask(const Item &item)
{
    return runTask(item, QStringLiteral("Decrypting file: "), QStringLiteral("Error occurred while decrypting file: "));
}

// Depends on the name alone; whether it ends in ".enca" is not checked here.
QString DecryptFile::outputName(const QString &fileName) const { return miscStem(fileName); }

bool DecryptFile::process(const QString &src, const QString &dst, const QString &password, const Item &item)
{
    return decryptFile(src, dst, password, progressCallback(item));
}

// ---- split ----------------------------------------------------------------------------------

const ToolInfo &SplitFile::info()
{
    static const ToolInfo i = miscInfo<SplitFile>(
        QStringLiteral("SplitFile"), ::tr("Split File"),
        ::tr("Effortlessly split massive files into perfect segments for easier sharing, storage, "
             "and processing."), true);
    return i;
}

SplitFile::SplitFile(QObject *parent) : BaseViewList(info(), parent)
{
    radioSize = new QRadioButton(::tr("Split by size(MB)"));
    radioSize->setChecked(true);
    // Connected after setChecked(true), so the initial selection does not trigger a call to
    // setUI().
    connect(radioSize, &QRadioButton::toggled, this, [this] { setUI(); });
    layArea->addWidget(radioSize);

    // The range includes 0, which partSizeFor() later refuses, so the validator only limits typing
    // and does not replace that check.
    sizeValidator = new QDoubleValidator(0.0, 999999999.99, 3, this);
    // The size is read with a point as decimal separator, so the field accepts exactly that.
    sizeValidator->setLocale(QLocale::c());
    txtSize = new QLineEdit(QStringLiteral("10"));
    txtSize->setFixedSize(75, 25);
    layArea->addWidget(txtSize);
    sizeValidator->setNotation(QDoubleValidator::StandardNotation);
    txtSize->setValidator(sizeValidator);
    layArea->addItem(spacer(20, 10));

    radioNum = new QRadioButton(::tr("Split by number of parts"));
    // Switching the choice toggles both radio buttons, so setUI() runs twice; it only reapplies
    // state, so repeating it changes nothing.
    connect(radioNum, &QRadioButton::toggled, this, [this] { setUI(); });
    layArea->addWidget(radioNum);

    txtNum = new QLineEdit(QStringLiteral("2"));
    txtNum->setFixedSize(75, 25);
    layArea->addWidget(txtNum);
    numValidator = new QIntValidator(0, 100000, this);
    txtNum->setValidator(numValidator);

    // Filled only once all four controls exist, because a non-empty list is what tells setUI()
    // that it may use them.
    uiCtls = {{radioSize, txtSize}, {radioNum, txtNum}};
    setUI();
}

void SplitFile::setUI()
{
    BaseViewList::setUI();
    if (uiCtls.isEmpty())
        return;
    radioSize->setStyleSheet(StyleSheet::radiobox());
    radioNum->setStyleSheet(StyleSheet::radiobox());
    txtSize->setStyleSheet(StyleSheet::edit());
    txtNum->setStyleSheet(StyleSheet::edit());
    for (const auto &[radio, edit] : std::as_const(uiCtls)) {
        // Only the field of the chosen method can be edited. The other one keeps its text, so
        // switching back brings the earlier value into use again.
        edit->setStyleSheet(radio->isChecked() ? StyleSheet::edit() : StyleSheet::editDisable());
        edit->setReadOnly(!radio->isChecked());
    }
}

bool SplitFile::condition()
{
    // Nothing is validated here and the start is never refused. Both texts are stored whichever
    // method is chosen, and an unusable one surfaces as a MiscError from partSizeFor() when a file
    // is processed.
    option.insert(QStringLiteral("bySize"), radioSize->isChecked());
    option.insert(QStringLiteral("sizeText"), txtSize->text());
    option.insert(QStringLiteral("numText"), txtNum->text());
    return true;
}

ItemMap SplitFile::getMeta(const Item &item)
{
    Q_UNUSED(item)
    return {};
}

QStringList SplitFile::getDisplay(const Item &item) { return stemAndSize(item); }

QStringList SplitFile::searchList(const Item &item) const
{
    return {titleOr(item, miscStem(item->inPath()))};
}

// The file size matters only when splitting by number of parts; by size, the result is the same
// for every file.
qint64 SplitFile::partSizeFor(bool bySize, const QString &sizeText, const QString &numText, qint64 fileSize)
{
    if (bySize) {
        bool ok = false;
        const double mb = sizeText.toDouble(&ok);   // C locale: a point separates the decimals
        // Whole bytes, rounded down: "1.5" gives 1572864, and "0.001" gives 1048.576 and so 1048.
        // Text that does not parse, or is not finite, becomes 0 and fails the next test.
        const double bytes = ok && std::isfinite(mb) ? std::trunc(mb * 1048576.0) : 0.0;
        // The upper bound keeps the cast below the qint64 maximum of about 9.22e18; converting a
        // larger double would be undefined.
        if (bytes < 1.0 || bytes > 9.0e18)
            throw MiscError(MiscError::Kind::Value, QStringLiteral("Invalid part size: '%1'").arg(sizeText));
        return qint64(bytes);
    }
    bool ok = false;
    // Accepts whole numbers only, so "2.5" and an empty text both fail.
    const qint64 n = numText.toLongLong(&ok);
    if (!ok || n < 1)
        throw MiscError(MiscError::Kind::Value, QStringLiteral("Invalid number of parts: '%1'").arg(numText));
    // Rounds up so that no extra part is needed: 10 bytes in 3 parts give (10 + 2) / 3 = 4, hence
    // parts of 4, 4 and 2, where rounding down to 3 would need a fourth. Small files can yield
    // fewer parts than asked: 4 bytes in 3 parts give size 2, hence two parts.
    const qint64 partSize = (fileSize + n - 1) / n;
    // Reached with an empty file: for n = 3 the sum is (0 + 2) / 3 = 0.
    if (partSize < 1)
        throw MiscError(MiscError::Kind::Value, QStringLiteral("Invalid part size: 0"));
    return partSize;
}

// Unlike PasswordTool::runTask(), this catches nothing, so a MiscError about the options goes on
// to the caller.
bool SplitFile::doTask(const Item &item)
{
    UniqueNameScope names;
    const QVariantMap opt = taskOption();
    const QString inPath = item->inPath();
    // Options first: a run that cannot split leaves no empty folder behind.
    const qint64 partSize = partSizeFor(opt.value(QStringLiteral("bySize")).toBool(),
                                        opt.value(QStringLiteral("sizeText")).toString(),
                                        opt.value(QStringLiteral("numText")).toString(), item->size());
    // The folder is named after the complete file name, extension included, and becomes the
    // record's output path.
    const QString folder = genUniquePath(outputFile(taskOutputPath(), fileNameOf(inPath)));
    if (!splitFile(inPath, folder, partSize, progressCallback(item)))
        return false;
    item->setOutPath(folder);
    return true;
}

// ---- merge ----------------------------------------------------------------------------------

const ToolInfo &MergeFile::info()
{
    // The lambda lets the shared description be adjusted before it is frozen as a constant.
    static const ToolInfo i = [] {
        ToolInfo t = miscInfo<MergeFile>(
            QStringLiteral("MergeFile"), ::tr("Merge File"),
            ::tr("Merge split file parts back into the original file quickly and safely."), false);
        // Goes with the doTask() overload that takes no record: one job for the whole list.
        t.taskType = TaskType::singleProgress;
        t.hasOutput = false;
        return t;
    }();
    return i;
}

MergeFile::MergeFile(QObject *parent) : BaseViewList(info(), parent) { setUI(); }

ItemMap MergeFile::getMeta(const Item &item)
{
    Q_UNUSED(item)
    return {};
}

QStringList MergeFile::getDisplay(const Item &item)
{
    // Shows the whole file name, not the stem as on the other pages, so files that differ only in
    // their extension can be told apart.
    return {titleOr(item, fileNameOf(item->inPath())), formatBytes(item->size())};
}

QStringList MergeFile::searchList(const Item &item) const
{
    return {titleOr(item, fileNameOf(item->inPath()))};
}

bool MergeFile::doTask()
{
    UniqueNameScope names;
    QStringList paths;
    for (const Item &item : taskItems())
        paths << item->inPath();
    // first() below needs at least one entry.
    if (paths.isEmpty())
        return false;
    // The sorted order is used twice: for joining the parts and for naming the output, which comes
    // from the first sorted path and not from the first row.
    const QStringList sorted = sortForMerge(paths);
    const QString outPath = genUniqueFileName(outputFile(taskOutputPath(), miscStem(sorted.first())));
    if (!mergeFile(sorted, outPath, BaseTool::progressCallback()))
        return false;
    setOutPaths({outPath});
    return true;
}

// ---- checksums ------------------------------------------------------------------------------

const QList<QPair<QString, QString>> &FileChecksum::hashAlgo()
{
    // The label is also the key by which doTask() finds the algorithm, so labels must be unique; a
    // repeated one would be computed more than once.
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("MD5"), QStringLiteral("md5")},         {QStringLiteral("SHA-1"), QStringLiteral("sha1")},
        {QStringLiteral("SHA-256"), QStringLiteral("sha256")},  {QStringLiteral("SHA-512"), QStringLiteral("sha512")},
        {QStringLiteral("BLAKE2b"), QStringLiteral("blake2b")}, {QStringLiteral("CRC32"), QStringLiteral("crc32")},
        {QStringLiteral("XXH64"), QStringLiteral("xxh64")},
    };
    return table;
}

const ToolInfo &FileChecksum::info()
{
    static const ToolInfo i = miscInfo<FileChecksum>(
        QStringLiteral("FileChecksum"), ::tr("Calculate File Hash"),
        ::tr("Calculate and verify file hashes (MD5, SHA1, and more) quickly to ensure file "
             "integrity and authenticity."), false);
    return i;
}

FileChecksum::FileChecksum(QObject *parent) : BaseViewList(info(), parent)
{
    chboxAll = new QCheckBox(::tr("Select All"));
    layArea->addWidget(chboxAll);
    connect(chboxAll, &QCheckBox::toggled, this, [this] { setUI(); });
    // Bound to clicked, not toggled, so that btnsClick() can change this box in code without
    // setChboxAll() overwriting the single choices.
    connect(chboxAll, &QCheckBox::clicked, this, &FileChecksum::setChboxAll);
    layArea->addItem(spacer(20, 20));

    btnsAlgo = new QButtonGroup(this);
    // A button group is exclusive by default, which would allow only one algorithm at a time.
    btnsAlgo->setExclusive(false);
    for (const auto &[label, algo] : hashAlgo()) {
        Q_UNUSED(algo)
        auto *box = new QCheckBox(label);
        if (label == QLatin1String("MD5"))
            box->setChecked(true);
        layArea->addWidget(box);
        btnsAlgo->addButton(box);
        layArea->addItem(spacer(10, 10));
    }
    // Matches the start state of one ticked box out of seven. Setting this state also makes the
    // check box tristate, which setChboxAll() has to allow for.
    chboxAll->setCheckState(Qt::PartiallyChecked);
    connect(btnsAlgo, &QButtonGroup::buttonClicked, this, &FileChecksum::btnsClick);
    setUI();
}

void FileChecksum::setUI()
{
    BaseViewList::setUI();
    // The group is created after chboxAll, so a valid group means that box exists too.
    if (!btnsAlgo)
        return;
    chboxAll->setStyleSheet(StyleSheet::checkbox());
    for (QAbstractButton *b : btnsAlgo->buttons())
        b->setStyleSheet(StyleSheet::checkbox());
}

void FileChecksum::btnsClick(QAbstractButton *button)
{
    Q_UNUSED(button)
    const QList<QAbstractButton *> boxes = btnsAlgo->buttons();
    // Derives the state of "Select All" from the single boxes: 7 of 7 gives checked, 3 gives
    // partial and 0 gives unchecked.
    const auto on = std::count_if(boxes.begin(), boxes.end(), [](QAbstractButton *b) { return b->isChecked(); });
    if (on == boxes.size())
        chboxAll->setCheckState(Qt::Checked);
    else if (on > 0)
        chboxAll->setCheckState(Qt::PartiallyChecked);
    else
        chboxAll->setCheckState(Qt::Unchecked);
    setUI();
}

void FileChecksum::setChboxAll()
{
    // A click on an unticked tristate box leads to the partial state first. It is raised to
    // checked, so one click always means all or none.
    if (chboxAll->checkState() == Qt::PartiallyChecked)
        chboxAll->setCheckState(Qt::Checked);
    const bool on = chboxAll->checkState() == Qt::Checked;
    for (QAbstractButton *b : btnsAlgo->buttons())
        b->setChecked(on);
    setUI();
}

bool FileChecksum::condition()
{
    QStringList labels;
    for (QAbstractButton *b : btnsAlgo->buttons())
        if (b->isChecked())
            labels << b->text();
    // An empty selection is stored as well and does not stop the start; doTask() then returns
    // false for each record.
    option.insert(QStringLiteral("algos"), labels);
    return true;
}

ItemMap FileChecksum::getMeta(const Item &item)
{
    Q_UNUSED(item)
    return {};
}

void FileChecksum::setDisplay(const Item &item)
{
    // The third column stays blank until doTask() has stored a fileHash.
    item->setDisplay({miscStem(item->inPath()), formatBytes(item->size()),
                      item->value(QStringLiteral("fileHash"), QString()).toString()});
}

QStringList FileChecksum::getDisplay(const Item &item)
{
    // Also writes the columns into the record, so the first display and the refresh after hashing
    // share one layout.
    setDisplay(item);
    return item->display();
}

bool FileChecksum::doTask(const Item &item)
{
    // Turns the stored labels back into label and algorithm pairs, keeping their order. A label
    // missing from the table is silently dropped.
    const QStringList labels = taskOption().value(QStringLiteral("algos")).toStringList();
    QList<QPair<QString, QString>> chosen;
    for (const QString &label : labels)
        for (const auto &[l, a] : hashAlgo())
            if (l == label)
                chosen.append({l, a});
    if (chosen.isEmpty())
        return false;
    const ChecksumReport report = writeChecksumReport(item->inPath(), taskOutputPath(), chosen);
    // The row shows only the first line of the report; the file at report.path is the record's
    // output. The value must be stored before setDisplay(), which reads it back.
    item->setValue(QStringLiteral("fileHash"), report.lines.first());
    setDisplay(item);
    item->setOutPath(report.path);
    return true;
}

// ---- registration ---------------------------------------------------------------------------

void registerMiscTools()
{
    // The overload below repeats this list, so a new page has to be entered in both.
    registerTool<FileChecksum>();
    registerTool<SplitFile>();
    registerTool<MergeFile>();
    registerTool<EncryptFile>();
    registerTool<DecryptFile>();
}

void registerMiscTools(const QString &edition)
{
    // Passes the descriptions directly, so no page object has to be built here.
    registerTool(FileChecksum::info(), edition);
    registerTool(SplitFile::info(), edition);
    registerTool(MergeFile::info(), edition);
    registerTool(EncryptFile::info(), edition);
    registerTool(DecryptFile::info(), edition);
}
