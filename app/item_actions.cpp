#include "app/item_actions.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QKeyEvent>
#include <QMessageBox>
#include <QUrl>

#include "app/main_window.h"
#include "app/os_calls.h"
#include "app/result_rows.h"
#include "app/search_client.h"
#include "sorvanta/engine.h"

namespace sorvanta::app {

bool holdsForbiddenNameCharacter(const QString& name) {
    for (QChar c : name) {
        if (QStringView(u"<>:\"/\\|?*").contains(c)) return true;
    }
    return false;
}

QString renamedPath(const QString& fullPath, const QString& name) {
    const qsizetype slash = fullPath.lastIndexOf(u'/');
    // The folder keeps its own "/" so that an item of the root stays there.
    return slash < 0 ? name : fullPath.left(slash + 1) + name;
}

QString fileUriOf(const QString& fullPath) {
    const QByteArray bytes = QByteArray::fromStdString(pathBytes(fullPath));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/")).toString(QUrl::FullyEncoded);
}

ItemActions::ItemActions(MainWindow* window)
    : QObject(window), window_(window), list_(window->resultsList()), viewport_(list_->viewport()) {
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { showContextMenu(viewport_->mapToGlobal(at)); });
    // Double clicks and the list's Enter open the selected row, whatever
    // part of it the click hit; they arrive through the filter.
    list_->installEventFilter(this);
    viewport_->installEventFilter(this);
    connect(window, &MainWindow::openSelectedRequested, this, &ItemActions::openSelected);
    window->resultsModel()->renameFinished = [this](int index, const QString& text) {
        return finishRename(index, text);
    };
}

bool ItemActions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && watched == viewport_) {
        openSelected();
        return true;
    }
    // The list's own Enter, not one passed up by the rename editor.
    if (event->type() == QEvent::KeyPress && watched == list_ && list_->hasFocus()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openSelected();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

const ResultRow* ItemActions::selectedRow(int* index) const {
    const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return nullptr;
    const int i = selected.first().row();
    const std::vector<ResultRow>& rows = window_->resultsModel()->rows();
    if (i < 0 || size_t(i) >= rows.size()) return nullptr;
    if (index) *index = i;
    return &rows[size_t(i)];
}

QMenu* ItemActions::buildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const bool enabled = selectedRow() != nullptr;
    const auto add = [&](const char* text, auto action) {
        QAction* item = menu->addAction(QString::fromLatin1(text), this, action);
        item->setEnabled(enabled);
    };
    add("Open", [this] { openSelected(); });
    add("Show in folder", [this] { revealSelected(); });
    add("Copy path", [this] { copySelectedPath(); });
    add("Rename", [this] { beginRename(); });
    add("Delete", [this] { deleteSelected(); });
    return menu;
}

void ItemActions::showContextMenu(const QPoint& globalPos) {
    QMenu* menu = buildContextMenu(window_);
    window_->activateWindow();
    menu->exec(globalPos);
    menu->deleteLater();
}

bool ItemActions::openSelected() {
    const ResultRow* row = selectedRow();
    if (!row) return false;
    // The opened program takes the activation: the window stays for now.
    emit window_->holdOpenRequested();
    return openWithDefaultProgram(pathBytes(row->fullPath));
}

bool ItemActions::revealSelected() {
    const ResultRow* row = selectedRow();
    if (!row) return false;
    const bool folder = row->extensionText == QStringLiteral("<DIR>");
    const std::string fallback = pathBytes(folder ? row->fullPath : folderOf(row->fullPath));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return openWithDefaultProgram(fallback);
    // The file manager opens a folder itself, or the item's folder with the
    // item selected. Asked without waiting: when no file manager answers,
    // the folder is opened with its default program instead.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), folder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    call << QStringList{fileUriOf(row->fullPath)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [fallback](QDBusPendingCallWatcher* answer) {
        if (answer->isError()) openWithDefaultProgram(fallback);
        answer->deleteLater();
    });
    return true;
}

void ItemActions::copySelectedPath() {
    const ResultRow* row = selectedRow();
    if (row && QApplication::clipboard()) QApplication::clipboard()->setText(row->fullPath);
}

void ItemActions::beginRename() {
    int i = -1;
    if (!selectedRow(&i)) return;
    const QModelIndex index = window_->resultsModel()->index(i);
    // The rename focus timer hands the focus to the editor of the current item.
    list_->setCurrentIndex(index);
    list_->edit(index);
    window_->renameFocusTimer.start();
}

bool ItemActions::finishRename(int index, const QString& text) {
    const std::vector<ResultRow>& rows = window_->resultsModel()->rows();
    if (index < 0 || size_t(index) >= rows.size()) return false;
    ResultRow row = rows[size_t(index)];
    const QString name = text.trimmed();
    if (name.isEmpty() || name == row.name) return false;
    const QString title = QStringLiteral("Rename result");
    if (holdsForbiddenNameCharacter(name)) {
        QMessageBox::critical(window_, title, QStringLiteral("The new name contains invalid filename characters."));
        return false;
    }
    const QString target = renamedPath(row.fullPath, name);
    if (!renameWithoutReplacing(pathBytes(row.fullPath), pathBytes(target))) {
        QMessageBox::critical(window_, title, QStringLiteral("Unable to rename the selected item."));
        return false;
    }
    // The row shows the item as it now is until the new answer replaces it.
    row.name = name;
    row.fullPath = target;
    window_->resultsModel()->updateRow(index, row);
    searchAgain();
    return true;
}

bool ItemActions::deleteSelected() {
    const ResultRow* row = selectedRow();
    if (!row) return false;
    const QString path = row->fullPath;
    QMessageBox question(QMessageBox::Question, QStringLiteral("Delete result"),
                         QStringLiteral("Move '") + row->name + QStringLiteral("' to the Trash?"),
                         QMessageBox::Yes | QMessageBox::No, window_);
    // The name as it is: one that looks like markup must not be shown as
    // another text in the question that deletes it.
    question.setTextFormat(Qt::PlainText);
    // The engine keeps the reason of a failure as its last error.
    if (question.exec() != QMessageBox::Yes || !vesk_delete_path(pathBytes(path).c_str(), true)) return false;
    searchAgain();
    return true;
}

void ItemActions::searchAgain() {
    SearchClient* client = window_->searchClient();
    client->invalidateResultCache();
    // Launched from the event loop: a search that empties the list at once
    // (a blank query) must not pull the rows from under the rename editor
    // that is still closing.
    QMetaObject::invokeMethod(client, &SearchClient::launchSearch, Qt::QueuedConnection);
}

}  // namespace sorvanta::app
