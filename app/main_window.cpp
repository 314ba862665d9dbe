/*
 * Builds the search popup and turns what the user does in it into signals; searching, indexing and
 * the tray are left to whoever connects to them. Typing goes through a short timer, while
 * category, detail and clear clicks ask for a search at once and a scope change asks for indexing.
 * The DPI, fonts, icons and the two computed layouts are shared state: child controls and the
 * window's own painting read them at paint time, so a change needs a new layout or repaint, not
 * new controls. Rows travel from the model through the delegate to the list.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainterPath>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include "app/os_calls.h"
#include "app/search_client.h"
#include "sorvanta/engine.h"

namespace sorvanta::app {

namespace {

// The position is the category's index everywhere: in categoryToggles_, the caption buttons and
// the layout's icon rectangles. Reordering the captions alone would make them switch the wrong
// category.
const char* const categoryCaptions[categoryCount] = {"Video", "Audio", "Compressed", "Document",
                                                     "Executable", "Folder", "Image"};
// The position is the detail selector, so the order must match the cases in ResultsModel::data: 0
// is the extension, 1 the size, 2 the path, which is the default case there.
const char* const detailCaptions[detailCount] = {"Extension", "Size", "Path", "Created", "Modified", "Changed"};

// Text colour and background of a child control.
void setColours(QWidget* widget, const QColor& text, const QColor& background) {
    // Line edits and item views draw with Text and Base, labels with WindowText and Window;
    // setting both pairs lets one helper serve them all.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Window, background);
    widget->setPalette(palette);
}

}  // namespace

// --- PaintedButton, SearchBox, ScopeLabel ------------------------------------

PaintedButton::PaintedButton(const QString& text, QWidget* parent, Painter painter)
    : QAbstractButton(parent), painter_(std::move(painter)) {
    setText(text);
    // Hover tracking makes Qt repaint the button when the pointer enters or leaves, which the
    // underMouse() look depends on. With tab focus only, a click leaves the keyboard focus where
    // it was, for instance in the search box.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
}

void PaintedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter_(painter, rect(), ButtonLook{isDown() || isChecked(), underMouse(), !isEnabled()});
}

void SearchBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier) {
        selectAll();
        return;
    }
    // Delete empties the whole box wherever the cursor stands; in an empty box the key goes on to
    // the base class.
    if (event->key() == Qt::Key_Delete && !text().isEmpty()) {
        clear();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit openRequested();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

ScopeLabel::ScopeLabel(QWidget* parent, std::function<int()> dpi) : QLabel(parent), dpi_(std::move(dpi)) {
    // Without tracking, move events would arrive only while a mouse button is held, and the full
    // path popup would not appear on hovering.
    setMouseTracking(true);
    setTextFormat(Qt::PlainText);
    popup_ = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    popup_->setAttribute(Qt::WA_ShowWithoutActivating);
    popup_->setTextFormat(Qt::PlainText);
    popup_->setWordWrap(true);
    popup_->setFrameStyle(QFrame::Box | QFrame::Plain);
    setColours(popup_, colours::text, colours::white);
    popup_->setAutoFillBackground(true);
}

void ScopeLabel::setPath(const QString& path) {
    // A popup left open would still show the old path. Setting the same path again leaves it open.
    if (path != path_) hidePathPopup();
    path_ = path;
    refreshText();
}

void ScopeLabel::refreshText() {
    // Always shortened from path_, not from the text on show, so widening the label brings back
    // the characters that were cut.
    setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, std::max(0, width())));
}

void ScopeLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refreshText();
}

void ScopeLabel::mouseMoveEvent(QMouseEvent* event) {
    if (!path_.isEmpty() && width() > 0 && fontMetrics().horizontalAdvance(path_) > width()) {
        showPathPopup();
    } else {
        hidePathPopup();
    }
    QLabel::mouseMoveEvent(event);
}

void ScopeLabel::leaveEvent(QEvent* event) {
    hidePathPopup();
    QLabel::leaveEvent(event);
}

void ScopeLabel::showPathPopup() {
    if (path_.isEmpty()) {
        hidePathPopup();
        return;
    }
    const int dpi = dpi_();
    const auto s = [dpi](int n) { return scaled(n, dpi); };
    popup_->setFont(font());
    popup_->setText(path_);
    // The popup's frame is one pixel wide and adds to the margins, hence the 1 taken off each; the
    // sum matches the padding counted in width and height below.
    popup_->setContentsMargins(s(8) - 1, s(6) - 1, s(8) - 1, s(6) - 1);
    // Wrapped as the popup wraps it, between words only: a part wider than
    // the wrapping width widens the popup instead of being cut.
    const QRect text = QFontMetrics(font()).boundingRect(QRect(0, 0, s(480), 100000), Qt::TextWordWrap, path_);
    // Padding is added on both sides and a minimum applied. In unscaled units a text 300 wide
    // gives 316, and one 100 wide gives the minimum of 160.
    const int width = std::max(s(160), text.width() + 2 * s(8));
    const int height = std::max(s(24), text.height() + 2 * s(6));
    const QPoint labelTopLeft = mapToGlobal(QPoint(0, 0));
    int x = labelTopLeft.x();
    int y = labelTopLeft.y() + this->height() + s(4);
    const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                        : QRect(0, 0, 100000, 100000);
    // QRect::right() is the last pixel inside, so the edge is one further. On an area from 0 to
    // 1919, a popup 316 wide at x 1800 would end at 2116 and moves left to 1604. One wider than
    // the area starts at its left edge, keeping the beginning of the path in view.
    if (x + width > area.right() + 1) x = std::max(area.left(), area.right() + 1 - width);
    // With no room below the label the popup goes above it, with the same gap, but not higher than
    // the top of the area.
    if (y + height > area.bottom() + 1) y = std::max(area.top(), labelTopLeft.y() - s(4) - height);
    popup_->setGeometry(x, y, width, height);
    popup_->show();
}

void ScopeLabel::hidePathPopup() { popup_->hide(); }

// --- Results list --------------------------------------------------------

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const ResultRow& row = rows_[size_t(index.row())];
    // The edit role returns the name too, so the in-place editor opens filled with it.
    if (role == Qt::DisplayRole || role == Qt::EditRole) return row.name;
    if (role == Qt::ToolTipRole) return row.fullPath;
    if (role == detailRole) {
        switch (detailSelector_) {
        case 0: return row.extensionText;
        case 1: return row.sizeText;
        case 3: return row.createdText;
        case 4: return row.modifiedText;
        case 5: return row.changedText;
        default: return row.folder;
        }
    }
    return {};
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags flags = QAbstractListModel::flags(index);
    return index.isValid() ? flags | Qt::ItemIsEditable : flags;
}

bool ResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The model does not store the new name itself: the callback decides, and its answer becomes
    // the result. Without a callback every edit is refused.
    if (role != Qt::EditRole || !index.isValid() || !renameFinished) return false;
    return renameFinished(index.row(), value.toString());
}

void ResultsModel::setRows(std::vector<ResultRow> rows) {
    // The reset makes attached views drop their selection, current row and indexes, which would
    // otherwise point into the replaced vector. The swap must stay between the two calls.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ResultsModel::updateRow(int i, const ResultRow& row) {
    // Row numbers outside the present rows are ignored, so a number kept from before setRows
    // cannot write past the end.
    if (i < 0 || size_t(i) >= rows_.size()) return;
    rows_[size_t(i)] = row;
    emit dataChanged(index(i), index(i), {detailRole});
}

void ResultsModel::setDetailSelector(int selector) {
    detailSelector_ = selector;
    // With no rows the last index would be row -1, so nothing is announced; the selector is kept
    // for rows that come later.
    if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1), {detailRole});
}

QSize ResultRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height depends on the DPI alone, never on the row, which is what the list's uniform item
    // sizes setting requires.
    return QSize(option.rect.width(), resultRowHeight(dpi_()));
}

void ResultRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect r = option.rect;
    painter->fillRect(r, colours::white);
    if (!index.isValid()) return;
    const int dpi = dpi_();
    const auto s = [dpi](int n) { return scaled(n, dpi); };
    const WindowFonts& fonts = fonts_();
    const auto line = [&](const QRect& box, const QFont& font, const QColor& colour, const QString& text) {
        painter->setFont(font);
        painter->setPen(colour);
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width());
        // Centred on the box but not cut to it: a 12 px font's underscores
        // and descenders reach below a 12 px box.
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, shown);
    };
    // Right edges at r.right - 10 exclusive, as the rectangles are given.
    const int left = r.left() + s(8);
    // In unscaled units a row 400 wide starting at 0 gives a left edge of 8 and a width of 382. A
    // very narrow row gives 0 instead of a negative width.
    const int width = std::max(0, r.right() + 1 - s(10) - left);
    line(QRect(left, r.top() + s(4), width, s(18)), fonts.main, colours::text, index.data(Qt::DisplayRole).toString());
    line(QRect(left, r.top() + s(4) + s(18), width, s(12)), fonts.small, colours::secondaryText,
         index.data(ResultsModel::detailRole).toString());
}

void ResultsList::applyScrollBarRule() {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is either always there or never, so the viewport width does not jump with the number
    // of rows. The model is tested because events can reach the list before setModel.
    const bool hasRows = model() && model()->rowCount() > 0;
    setVerticalScrollBarPolicy(hasRows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void ResultsList::afterViewChange() {
    // Callers run the base class handler first, so listeners to viewMoved see the new scroll
    // position. One user action can get here twice, by its own handler and by scrollContentsBy, so
    // a listener must bear repeated signals.
    applyScrollBarRule();
    emit viewMoved();
}

void ResultsList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    afterViewChange();
}

void ResultsList::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    afterViewChange();
}

void ResultsList::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    afterViewChange();
}

void ResultsList::wheelEvent(QWheelEvent* event) {
    QListView::wheelEvent(event);
    afterViewChange();
}

void ResultsList::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    QListView::keyPressEvent(event);
    // Up and Down can move the current row without scrolling, in which case scrollContentsBy is
    // not called and this is the only notice.
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End || key == Qt::Key_Home ||
        key == Qt::Key_Up || key == Qt::Key_Down) {
        afterViewChange();
    }
}

void ResultRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const {
    const QRect r = option.rect;
    const int dpi = dpi_();
    // The editor is placed slightly outside the painted name, which starts 8 units in and 4 down,
    // so that its own frame and padding cover the text beneath.
    const int left = r.left() + scaled(4, dpi);
    editor->setGeometry(left, r.top() + scaled(2, dpi), std::max(0, r.right() + 1 - scaled(6, dpi) - left),
                        scaled(22, dpi));
}

// --- MainWindow ----------------------------------------------------------

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Sorvanta"));
    setAttribute(Qt::WA_OpaquePaintEvent);  // paintEvent covers the whole window
    chooseFolder = [this](QWidget* owner) {
        // Sent before the dialog opens, because the dialog takes the activation and changeEvent
        // then emits deactivated.
        emit holdOpenRequested();
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Choose a folder for Sorvanta"));
    };
    // The order from here matters: fonts need the DPI, the controls use both, and the layout needs
    // the controls to exist. A screen that reports no DPI counts as 96.
    dpi_ = logicalDpiY() > 0 ? logicalDpiY() : 96;
    fonts_ = WindowFonts::create(QApplication::font(), dpi_);
    reloadIcons();
    createControls();
    resize(windowSize(dpi_));
    // Called directly because Qt holds back the resize event of a hidden widget until it is shown.
    layoutWindow();
    updateScopeLabel();

    statusPollTimer.setInterval(500);
    renameFocusTimer.setInterval(50);
    renameFocusTimer.setSingleShot(true);
    // Each change of the text restarts the wait. Keys at 0, 80 and 150 ms cause one search, at
    // about 270 ms.
    typingTimer.setInterval(120);
    typingTimer.setSingleShot(true);
    sleepTimer.setInterval(60000);
    connect(&renameFocusTimer, &QTimer::timeout, this, [this] {
        // With the rename editor open the focus goes into it: taking it to
        // the list itself would end the edit.
        QWidget* editor = resultsList_->indexWidget(resultsList_->currentIndex());
        (editor ? editor : static_cast<QWidget*>(resultsList_))->setFocus();
    });
    connect(&typingTimer, &QTimer::timeout, this, &MainWindow::searchRequested);
    // The status poll and the sleep check are served by the index state.
    statusPollTimer.start();
    sleepTimer.start();
    searchClient_ = new SearchClient(this);

    // Alt+? and Alt+/ open the About box.
    for (const char* keys : {"Alt+?", "Alt+/"}) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        connect(shortcut, &QShortcut::activated, this, &MainWindow::aboutRequested);
    }
}

MainWindow::~MainWindow() {
    // The timers stop before the engine's search is cancelled, so no timeout can ask for another
    // one afterwards. The child controls still exist here; the base destructor deletes them later.
    statusPollTimer.stop();
    renameFocusTimer.stop();
    typingTimer.stop();
    sleepTimer.stop();
    vesk_cancel_search();
}

void MainWindow::reloadIcons() {
    // Runs in the constructor before createControls, so it must not touch child controls. Painters
    // look into iconSet_ each time they draw, which is why a repaint is enough after loading.
    const std::filesystem::path executable = executablePath();
    icons::loadIconSet(iconSet_, executable.empty() ? executable : executable.parent_path());
    update();
}

void MainWindow::createControls() {
    // Children ask for the DPI through this function instead of keeping a number, so applyDpi need
    // not tell them about a change.
    const auto dpi = [this] { return dpi_; };
    searchBox_ = new SearchBox(this);
    searchBox_->setMaxLength(260);
    searchBox_->setFrame(false);
    setColours(searchBox_, colours::text, colours::white);
    // This signal also comes from setText and clear, not just from typing, so code that fills the
    // box itself must stop the timer if it wants no delayed search.
    connect(searchBox_, &QLineEdit::textChanged, this, [this] {
        updateClearButton();
        typingTimer.start();
    });
    connect(searchBox_, &SearchBox::openRequested, this, &MainWindow::openSelectedRequested);

    clearButton_ = new PaintedButton(QString(), this, [this](QPainter& p, const QRect& r, ButtonLook look) {
        paintClearButton(p, r, dpi_, look, fonts_.main);
    });
    clearButton_->hide();
    connect(clearButton_, &QAbstractButton::clicked, this, [this] {
        searchBox_->clear();
        searchBox_->setFocus();
        updateClearButton();
        // Clearing has just started the timer through textChanged; left running, it would repeat
        // the search requested below.
        typingTimer.stop();
        emit searchRequested();
    });

    scopeLabel_ = new ScopeLabel(this, dpi);
    setColours(scopeLabel_, colours::text, colours::panel);

    // Takes a pointer to the icon's member, not the icon, so a reload shows at the next paint. A
    // missing icon is passed as null.
    const auto scopePainter = [this](const char* caption, std::optional<icons::VectorIcon> icons::IconSet::*icon) {
        return [this, caption, icon](QPainter& p, const QRect& r, ButtonLook look) {
            const auto& picture = iconSet_.*icon;
            paintScopeButton(p, r, dpi_, look, QString::fromLatin1(caption), fonts_.main,
                             picture ? &*picture : nullptr);
        };
    };
    computerButton_ = new PaintedButton(QStringLiteral("Computer"), this, scopePainter("Computer", &icons::IconSet::computer));
    folderButton_ = new PaintedButton(QStringLiteral("Search folder"), this,
                                      scopePainter("Search folder", &icons::IconSet::folder));
    connect(computerButton_, &QAbstractButton::clicked, this, [this] { setScopeFolder(QString()); });
    connect(folderButton_, &QAbstractButton::clicked, this, [this] {
        const QString folder = chooseFolder(this);
        // A cancelled dialog returns an empty string, which as a scope means the whole computer;
        // without this test, cancelling would drop the chosen folder.
        if (!folder.isEmpty()) setScopeFolder(folder);
    });

    for (int i = 0; i < categoryCount; ++i) {
        const QString caption = QString::fromLatin1(categoryCaptions[i]);
        // The caption's look follows the toggle and ignores hover and press. Index 2,
        // "Compressed", is drawn in the smaller label font.
        categoryButtons_[i] = new PaintedButton(caption, this, [this, i, caption](QPainter& p, const QRect& r, ButtonLook) {
            paintCategoryCaption(p, r, categoryToggles_[i], caption, i == 2 ? fonts_.labelSmall : fonts_.label);
        });
        connect(categoryButtons_[i], &QAbstractButton::clicked, this, [this, i] { toggleCategory(i); });
    }
    for (int j = 0; j < detailCount; ++j) {
        const QString caption = QString::fromLatin1(detailCaptions[j]);
        detailButtons_[j] = new PaintedButton(caption, this, [this, j, caption](QPainter& p, const QRect& r, ButtonLook) {
            paintDetailSegment(p, r, dpi_, j, detailSelector_ == j, caption, fonts_.medium);
        });
        connect(detailButtons_[j], &QAbstractButton::clicked, this, [this, j] { selectDetail(j); });
    }

    statusLabel_ = new QLabel(QStringLiteral("Indexing files..."), this);
    statusLabel_->setTextFormat(Qt::PlainText);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setColours(statusLabel_, colours::text, colours::panel);

    reindexButton_ = new PaintedButton(QStringLiteral("Re-Index"), this, [this](QPainter& p, const QRect& r, ButtonLook look) {
        paintReindexButton(p, r, dpi_, look, fonts_.medium);
    });
    connect(reindexButton_, &QAbstractButton::clicked, this, [this] { emit indexingRequested(true); });

    resultsModel_ = new ResultsModel(this);
    resultsList_ = new ResultsList(this);
    resultsList_->setModel(resultsModel_);
    // The written return type hands out fonts_ itself; without it the lambda would return a
    // temporary copy. Fonts replaced by applyDpi are thus used at the next paint.
    resultsList_->setItemDelegate(new ResultRowDelegate(resultsList_, dpi, [this]() -> const WindowFonts& { return fonts_; }));
    resultsList_->setUniformItemSizes(true);
    resultsList_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing starts only when code asks for it, which leaves double click and Enter free for
    // opening the row.
    resultsList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    resultsList_->setFrameShape(QFrame::NoFrame);
    resultsList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    resultsList_->applyScrollBarRule();
    setColours(resultsList_, colours::text, colours::white);
    // New rows arrive without a resize or a scroll, so the reset is what brings the scroll bar in
    // or out.
    connect(resultsModel_, &QAbstractItemModel::modelReset, resultsList_, &ResultsList::applyScrollBarRule);

    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->setFont(child == statusLabel_ ? fonts_.status : fonts_.main);
    }
}

void MainWindow::applyDpi(int dpi) {
    dpi_ = dpi > 0 ? dpi : 96;
    // Fonts come before the layout because the footer is measured with them. The explicit layout
    // below also covers a resize that changes nothing or happens while the window is hidden.
    fonts_ = WindowFonts::create(QApplication::font(), dpi_);
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->setFont(child == statusLabel_ ? fonts_.status : fonts_.main);
    }
    resize(windowSize(dpi_));
    layoutWindow();
    update();
}

void MainWindow::followScreen() {
    const int dpi = logicalDpiY();
    if (dpi > 0 && dpi != dpi_) applyDpi(dpi);
}

bool MainWindow::event(QEvent* event) {
    // The native window exists only once the widget is being shown, so the connection is made
    // here. Every later show passes through again, and UniqueConnection keeps followScreen from
    // being connected twice.
    if (event->type() == QEvent::Show && windowHandle()) {
        // A move to a screen of another DPI lays the window out again for it.
        connect(windowHandle(), &QWindow::screenChanged, this, &MainWindow::followScreen, Qt::UniqueConnection);
    }
    return QWidget::event(event);
}

void MainWindow::layoutWindow() {
    const QRect client = rect();
    // The qualified name is needed: inside the class the plain name means this method. The result
    // is kept because painting and hit testing use the same rectangles.
    layout_ = sorvanta::app::layoutWindow(client, dpi_);
    searchBox_->setGeometry(layout_.searchBox);
    searchBox_->setTextMargins(layout_.searchBoxMargins.left(), 0, 0, 0);
    clearButton_->setGeometry(layout_.clearButton);
    computerButton_->setGeometry(layout_.computerButton);
    folderButton_->setGeometry(layout_.folderButton);
    scopeLabel_->setGeometry(layout_.scopeLabel);
    for (int i = 0; i < categoryCount; ++i) categoryButtons_[i]->setGeometry(layout_.captionButtons[i]);
    for (int j = 0; j < detailCount; ++j) detailButtons_[j]->setGeometry(layout_.detailButtons[j]);
    layoutFooter();
    resultsList_->setGeometry(layout_.resultsList);

    // The rounded shape, from (0, 0) to one past the bottom-right corner.
    QPainterPath shape;
    const int r = layout_.cornerRadius;
    shape.addRoundedRect(QRectF(0, 0, client.width() + 1, client.height() + 1), r, r);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    updateClearButton();
    update();
}

void MainWindow::layoutFooter() {
    const int nameWidth = QFontMetrics(fonts_.title).horizontalAdvance(QStringLiteral("Sorvanta"));
    // Before the first setStatusText the label's initial text is measured instead.
    QString measured = statusText_.isEmpty() ? statusLabel_->text() : statusText_;
    // Each digit is measured as an 8, so a text such as "107 files" takes the width of "888 files"
    // and the Re-Index button does not shift while a count runs.
    for (QChar& c : measured) {
        if (c >= u'0' && c <= u'9') c = u'8';
    }
    const int textWidth = QFontMetrics(fonts_.status).horizontalAdvance(measured);
    footer_ = sorvanta::app::layoutFooter(rect(), dpi_, nameWidth, textWidth);
    statusLabel_->setGeometry(footer_.statusLabel);
    reindexButton_->setGeometry(footer_.reindexButton);
}

void MainWindow::setStatusText(const QString& text) {
    statusText_ = text;
    statusLabel_->setText(text);
    layoutFooter();
    update();
}

void MainWindow::updateClearButton() {
    clearButton_->setVisible(!searchBox_->text().isEmpty());
    clearButton_->update();
}

void MainWindow::updateScopeLabel() {
    scopeLabel_->setPath(scopeFolder_);
    update(layout_.scopeLabel);
}

void MainWindow::setScopeFolder(const QString& folder) {
    // The folder is stored before the signal goes out, so a slot that reads the scope sees the new
    // one. Choosing the same folder again still sends the request.
    scopeFolder_ = folder;
    updateScopeLabel();
    emit indexingRequested(false);
}

void MainWindow::toggleCategory(int i) {
    categoryToggles_[i] = !categoryToggles_[i];
    // The icon's chip is painted by the window and the caption by its button, so both need a
    // repaint, whichever of the two was clicked.
    update(iconChipRect(layout_.iconRects[i], dpi_));
    categoryButtons_[i]->update();
    emit searchRequested();
}

void MainWindow::selectDetail(int j) {
    detailSelector_ = j;
    resultsModel_->setDetailSelector(j);
    // All segments are redrawn because the one selected before must lose its mark.
    for (PaintedButton* button : detailButtons_) button->update();
    emit searchRequested();
}

void MainWindow::applyPendingArguments(PendingArguments& pending) {
    if (!pending.present) return;
    if (!pending.scopeFolder.isEmpty()) setScopeFolder(pending.scopeFolder);
    // The typing timer is not armed for this text: the search runs when the
    // index becomes ready.
    if (!pending.query.isEmpty()) {
        searchBox_->setText(pending.query);
        // Must follow setText, which starts the timer through textChanged.
        typingTimer.stop();
    }
    pending = PendingArguments();
}

void MainWindow::hideToTray() {
    // The popup is a window of its own, and Qt does not hide such children along with their
    // parent.
    scopeLabel_->hidePathPopup();
    hide();
    // Restarting gives a full minute counted from the hiding; showAt stops the timer while the
    // window is open.
    sleepTimer.start(60000);
}

void MainWindow::showAt(const QPoint& topLeft) {
    sleepTimer.stop();
    // Moving first keeps the window from appearing briefly at its old place. The query is selected
    // at the end, so typing replaces it.
    move(topLeft);
    show();
    raise();
    activateWindow();
    searchBox_->setFocus(Qt::ActiveWindowFocusReason);
    searchBox_->selectAll();
    emit shown();
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintWindowBackground(painter, rect(), dpi_, layout_, footer_, fonts_, iconSet_, categoryToggles_);
}

void MainWindow::resizeEvent(QResizeEvent*) { layoutWindow(); }

void MainWindow::changeEvent(QEvent* event) {
    // Hiding the window also takes its activation away; the visibility test keeps that from
    // counting as the user turning elsewhere.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) {
        emit deactivated();
    } else if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // The minimized state is removed before hiding, so the next show brings up a normal
        // window.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hideToTray();
    }
    QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing (Alt+F4) hides; only "Exit" ends the application.
    event->ignore();
    hideToTray();
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The category icons are painted on the window and are no widgets, so a click on one has
        // to be found from the layout. A negative result means no icon was hit.
        const int i = hitTestCategoryIcon(layout_, event->position().toPoint());
        if (i >= 0) toggleCategory(i);
    }
    QWidget::mousePressEvent(event);
}

// Also reached from child controls that leave the event unhandled, since Qt passes it up to the
// parent; the global position is therefore valid whichever control was clicked.
void MainWindow::contextMenuEvent(QContextMenuEvent* event) { emit contextMenuRequested(event->globalPos()); }

}  // namespace sorvanta::app
