// A drop on the icon grid: the grid's own payload (any bytes) dropped at a point of a shown
// grid of twelve files, and the same payload decoded for a list of 0-63 files and carried
// out there. Input: x and y (two bytes each), the list length, the insert position, the payload.

#include "widgets/framework/views.h"
#include "fuzzsupport.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <memory>

namespace {

struct Grid {
    ItemList items;
    QWidget page;
    std::unique_ptr<ViewIcon> view;
    std::unique_ptr<ModelIcon> model;
    std::unique_ptr<DelegateIcon> delegate;
    Grid()
    {
        for (int i = 0; i < 12; ++i) {
            auto item = std::make_shared<ItemRecord>();
            item->setInPath(QString::number(i));
            item->setDisplay(QStringList{QString::number(i)});
            items.append(item);
        }
        view = std::make_unique<ViewIcon>(&page, items);
        model = std::make_unique<ModelIcon>(items);
        delegate = std::make_unique<DelegateIcon>(items);
        view->setModel(model.get());
        view->setItemDelegate(delegate.get());
        view->resize(1000, 600);
        page.resize(1000, 600);
        page.show();
        QCoreApplication::processEvents();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Grid grid;
    if (size < 6)
        return 0;
    const QPoint pos((data[0] << 8 | data[1]) % 1100 - 50, (data[2] << 8 | data[3]) % 700 - 50);
    const int n = data[4] % 64;
    const int insertAt = data[5] % 72;
    const QByteArray payload = fuzz::bytes(data + 6, size - 6);

    (void)grid.view->dropRows(payload, pos);
    if (grid.items.size() != 12)
        abort();   // a drop reorders the files, never adds or loses one

    if (const auto rows = ViewIcon::decodeRows(payload, n)) {
        QList<int> list;
        for (int i = 0; i < n; ++i)
            list.append(i);
        exchangeItems(list, *rows, insertAt);
        if (list.size() != n)
            abort();
    }
    return 0;
}
