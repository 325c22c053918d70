#pragma once
// The tool catalogue: the edition's tool classes as cards, favourites, filtering and search.
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QString>

struct ToolInfo;
class Main;
class WMainWindow;
class PageEmpty;
class ModelToolSet;
class DelegateToolSet;

class ToolSet : public QObject {
    Q_OBJECT
public:
    // `parent` is the main window controller, whose window is already built.
    explicit ToolSet(Main *parent);

    Main *parent;
    WMainWindow *wMainWindow;
    PageEmpty *pageEmpty;
    bool favoritesButtonClicked = false;
    QString curProduct;                  // class name of the edition shown; empty: none
    QList<const ToolInfo *> items;       // every card in display order; never changes
    ModelToolSet *modelToolSet = nullptr;
    DelegateToolSet *delegateToolSet = nullptr;

    void setUI();
    void updateToolSetView(const QString &product = QString(), bool favoritesButtonClicked = false);
    void search(const QString &txt);
    void setCurrentPage();

public Q_SLOTS:
    void slotItemClick(const QModelIndex &index);
    void slotItemFavorites(int row);

Q_SIGNALS:
    void signalOpenTool(const ToolInfo *tool);

private:
    bool eligible(const ToolInfo *tool) const;
};
