// A drop on the file list: the row-move payload (any bytes) onto a list of 0-31 rows (first
// byte) at a row chosen by the second byte (255: after the last row), through the list
// model as the list view hands it over.

#include "widgets/framework/views.h"
#include "fuzzsupport.h"

#include <QMimeData>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int n = data[0] % 32;
    const int row = data[1] == 255 ? -1 : int(data[1]) - 16;
    const QByteArray payload = fuzz::bytes(data + 2, size - 2);

    ItemList items;
    for (int i = 0; i < n; ++i) {
        auto item = std::make_shared<ItemRecord>();
        item->setInPath(QString::number(i));
        items.append(item);
    }
    ModelList model(nullptr, items);
    QMimeData mime;
    mime.setData(ModelList::MimeType, payload);
    (void)model.dropMimeData(&mime, Qt::MoveAction, row, 0, QModelIndex());
    if (items.size() != n)
        abort();   // a move may reorder the rows, never add or lose one
    (void)ModelList::decodeRow(payload);
    return 0;
}
