// What the user can do with the selected row of the results list: open it
// with its default program, show it in the file manager, copy its path,
// rename it in place and move it to the trash. Reached through the list's
// context menu; opening also by a double click anywhere in the list and by
// Enter in the list or the search box. The actions work on the file system
// and never edit the rows: after a rename or a delete the window forgets its
// cached answer and searches again, so the list shows what the index holds.
// UI thread only.
#pragma once

#include <QListView>
#include <QMenu>
#include <QObject>
#include <QString>

#include "app/result_rows.h"

namespace sorvanta::app {

class MainWindow;

// The characters a new name may not hold: <>:"/\|?*
bool holdsForbiddenNameCharacter(const QString& name);

// Where renaming the item at `fullPath` to `name` puts it: in the same
// folder (a root item stays in "/"); the name alone for a path without "/".
QString renamedPath(const QString& fullPath, const QString& name);

// The file:// URI of the item at `fullPath`, from its bytes (pathBytes), so a
// name that is not UTF-8 keeps its bytes as %XX.
QString fileUriOf(const QString& fullPath);

class ItemActions : public QObject {
    Q_OBJECT
public:
    // Serves `window` (and is owned by it): takes over the list's context
    // menu, double click and Enter, the search box's Enter and the end of
    // the list's in-place editing.
    explicit ItemActions(MainWindow* window);

    // The menu "Open", "Show in folder", "Copy path", "Rename", "Delete",
    // every item greyed while no row is selected. Owned by `parent`.
    QMenu* buildContextMenu(QWidget* parent);
    // Builds the menu and runs it at `globalPos` (modal until it closes).
    void showContextMenu(const QPoint& globalPos);

    // Each does nothing (false) without a selected row.
    // Holds the window open, then starts the row's default program; true
    // when it started.
    bool openSelected();
    // Shows the row in the file manager (a folder row: the folder itself);
    // where no file manager answers on the session bus, opens the containing
    // folder (a folder row: the folder) with its default program. True when
    // asked; a later failure is not reported.
    bool revealSelected();
    // Puts the row's full path, as it is, on the clipboard.
    void copySelectedPath();
    // Opens the list's in-place editor on the row's name and starts the
    // window's rename focus timer.
    void beginRename();
    // The end of in-place editing of row `index` with `text`: renames the
    // item in its folder, never over another item. Refuses silently an
    // empty or unchanged name; says why in a message box when the name
    // holds a forbidden character or the rename fails. On success the row
    // shows the new name until the new search replaces the rows. True when
    // renamed.
    bool finishRename(int index, const QString& text);
    // Asks, then moves the row's item to the trash through the engine and
    // searches again. True when moved.
    bool deleteSelected();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The selected row and its index, or null when none is selected.
    const ResultRow* selectedRow(int* index = nullptr) const;
    void searchAgain();

    MainWindow* window_;
    // The window's list and its viewport, compared by address only in the
    // filter: it also sees events while the window is being torn down.
    QListView* list_;
    QWidget* viewport_;
};

}  // namespace sorvanta::app
