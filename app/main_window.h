// The main window: a frameless, rounded, top-most popup of 500 x 646 units
// beside the tray icon, with the search box and its clear button, the scope
// buttons and label, the category toggles, the detail selector, the results
// list and the footer. It lays itself out with window_layout.h and paints
// itself with window_painting.h. What a query does (the search, the status
// line, the rows) is wired to the slots marked as such and filled in by the
// search client. UI thread only.
#pragma once

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

#include "app/result_rows.h"
#include "app/startup.h"
#include "app/window_layout.h"
#include "app/window_painting.h"

namespace sorvanta::app {

class MainWindow;
class SearchClient;

// A button the window paints itself (scope buttons, "×", "Re-Index",
// category captions, detail segments).
class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRect&, ButtonLook)>;
    PaintedButton(const QString& text, QWidget* parent, Painter painter);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    Painter painter_;
};

// The search box: Ctrl+A selects everything, Delete empties a box that holds
// text, Enter opens the selected row.
class SearchBox : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
signals:
    void openRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The folder scope under the search box, shortened in the middle; hovering
// over a path too long for it shows the whole path in a popup below.
class ScopeLabel : public QLabel {
    Q_OBJECT
public:
    ScopeLabel(QWidget* parent, std::function<int()> dpi);
    void setPath(const QString& path);
    const QString& path() const { return path_; }
    QLabel* popup() const { return popup_; }
    void showPathPopup();
    void hidePathPopup();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshText();
    std::function<int()> dpi_;
    QString path_;
    QLabel* popup_ = nullptr;
};

class ResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    // Rows are renamed in place, through renameFinished only.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The end of in-place editing (EditRole): the text goes to
    // renameFinished(row, text), whose answer it returns; the rows change
    // only as that call changes them.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    std::function<bool(int, const QString&)> renameFinished;
    void setRows(std::vector<ResultRow> rows);
    const std::vector<ResultRow>& rows() const { return rows_; }
    // Which field the second line shows (0 Extension ... 5 Changed; any
    // other value the folder); read through detailRole.
    void setDetailSelector(int selector);
    // Replaces row i (its metadata arrived) and repaints it.
    void updateRow(int i, const ResultRow& row);
    // Marks row i as having a read of its sizes and dates out.
    void setMetadataRequested(int i) {
        if (i >= 0 && size_t(i) < rows_.size()) rows_[size_t(i)].metadataRequested = true;
    }
    static constexpr int detailRole = Qt::UserRole + 1;

private:
    std::vector<ResultRow> rows_;
    int detailSelector_ = 2;
};

// Paints a row of the list at its fixed height of 42 units: the name and,
// under it, the chosen detail, each on one line cut with an ellipsis; the
// same whether selected or not.
class ResultRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ResultRowDelegate(QObject* parent, std::function<int()> dpi, std::function<const WindowFonts&()> fonts)
        : QStyledItemDelegate(parent), dpi_(std::move(dpi)), fonts_(std::move(fonts)) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The rename editor covers the name line of the row.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    std::function<int()> dpi_;
    std::function<const WindowFonts&()> fonts_;
};

// The results list: one selection, no header, fixed row heights. After
// sizing, scrolling, a click and the navigation keys it shows the vertical
// scroll bar exactly when it holds rows and tells the window that other rows
// may be on screen.
class ResultsList : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    // Vertical scroll bar only with rows, never a horizontal one.
    void applyScrollBarRule();
    // True while the in-place editor of a row is open.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }
signals:
    void viewMoved();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void afterViewChange();
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The DPI that scales every length: the logical DPI of the window's
    // screen (see the README's note on DPI), or the one set by applyDpi.
    int dpi() const { return dpi_; }
    // Rebuilds the fonts, resizes the window to 500 x 646 units and lays it
    // out again for `dpi`.
    void applyDpi(int dpi);

    // Moves the pending query and folder scope into the window (once).
    void applyPendingArguments(PendingArguments& pending);

    const WindowLayout& layout() const { return layout_; }
    const FooterLayout& footer() const { return footer_; }
    const WindowFonts& fonts() const { return fonts_; }
    // The pictures of the buttons, the chips and the logo.
    const icons::IconSet& iconSet() const { return iconSet_; }
    // Reads the pictures again from the folders around the executable.
    void reloadIcons();
    SearchBox* searchBox() const { return searchBox_; }
    PaintedButton* clearButton() const { return clearButton_; }
    ScopeLabel* scopeLabel() const { return scopeLabel_; }
    QLabel* statusLabel() const { return statusLabel_; }
    PaintedButton* reindexButton() const { return reindexButton_; }
    PaintedButton* computerButton() const { return computerButton_; }
    PaintedButton* folderButton() const { return folderButton_; }
    PaintedButton* categoryButton(int i) const { return categoryButtons_[i]; }
    PaintedButton* detailButton(int j) const { return detailButtons_[j]; }
    ResultsList* resultsList() const { return resultsList_; }
    ResultsModel* resultsModel() const { return resultsModel_; }
    SearchClient* searchClient() const { return searchClient_; }

    const QString& scopeFolder() const { return scopeFolder_; }
    bool categoryOn(int i) const { return categoryToggles_[i]; }
    int detailSelector() const { return detailSelector_; }
    // The status text the footer measures (every digit counted as "8").
    void setStatusText(const QString& text);
    // The text last set; empty until the first status refresh.
    const QString& statusText() const { return statusText_; }

    // Hides the window (close, minimise, deactivation, tray) and starts
    // the 60 s sleep timer.
    void hideToTray();
    // Shows the window at `topLeft`, raised and active, with the search box
    // focused and its text selected; stops the sleep timer.
    void showAt(const QPoint& topLeft);

    // How the folder chooser asks; replaced by tests.
    std::function<QString(QWidget*)> chooseFolder;

    QTimer statusPollTimer;  // 1: 500 ms, the window's whole life
    QTimer renameFocusTimer; // 2: 50 ms after the Rename command
    QTimer typingTimer;      // 3: 120 ms after each change of the search text
    QTimer sleepTimer;       // 4: 60 s after each hide

signals:
    // The window lost the activation while visible.
    void deactivated();
    // The window was shown (from the tray or a later start).
    void shown();
    // Runs the query (typing pause, clear, a toggle or the detail changed).
    void searchRequested();
    // Indexing is to start for the current scope; keepRows for "Re-Index".
    void indexingRequested(bool keepRows);
    void openSelectedRequested();
    void holdOpenRequested();
    void aboutRequested();
    void contextMenuRequested(const QPoint& globalPos);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    void createControls();
    void layoutWindow();
    void layoutFooter();
    void updateClearButton();
    void updateScopeLabel();
    void toggleCategory(int i);
    void selectDetail(int j);
    void setScopeFolder(const QString& folder);
    void followScreen();
    ButtonLook lookOf(const QAbstractButton* button) const;

    int dpi_ = 96;
    WindowFonts fonts_;
    icons::IconSet iconSet_;
    WindowLayout layout_;
    FooterLayout footer_;
    QString statusText_;

    QString scopeFolder_;
    std::array<bool, categoryCount> categoryToggles_{};
    int detailSelector_ = 2;  // "Path"

    SearchBox* searchBox_ = nullptr;
    PaintedButton* clearButton_ = nullptr;
    ScopeLabel* scopeLabel_ = nullptr;
    PaintedButton* computerButton_ = nullptr;
    PaintedButton* folderButton_ = nullptr;
    std::array<PaintedButton*, categoryCount> categoryButtons_{};
    std::array<PaintedButton*, detailCount> detailButtons_{};
    QLabel* statusLabel_ = nullptr;
    PaintedButton* reindexButton_ = nullptr;
    ResultsList* resultsList_ = nullptr;
    ResultsModel* resultsModel_ = nullptr;
    SearchClient* searchClient_ = nullptr;
};

}  // namespace sorvanta::app
