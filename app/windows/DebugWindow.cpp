#include "app/windows/DebugWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/windows/Palette.h"
#include "app/windows/StoreObservation.h"

namespace trevio {
namespace {

using Category = EventLog::Category;

QFont captionFont(bool monospaced, bool bold) {
  QFont font =
      monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
  font.setPixelSize(11);
  font.setBold(bold);
  return font;
}

class Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }
  void setColor(QColor color) {
    color_ = std::move(color);
    update();
  }
  const QColor& color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(rect());
  }

 private:
  QColor color_;
};

// The space a cell keeps between its edges and its text, on either side.
int cellTextMargin(const QTableView& table) {
  return table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1;
}

// The height of `text` laid out in lines of `width`, as an item view draws wrapped text: at
// word boundaries (a word longer than the line stays on one, cut short with an ellipsis).
int wrappedHeight(const QString& text, const QFont& font, int width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  double height = 0;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      height += line.height();
    }
    layout.endLayout();
  }
  return int(std::ceil(height));
}

// The category label is in another font than the time and the message, which rest on the
// monospaced font's baseline: the label is drawn lower or higher by the difference of the two
// fonts' ascents, so a row's three texts read as one line.
class CategoryCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QString label = std::exchange(cell.text, QString());
    const QWidget* widget = cell.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // Background, selection and focus as any cell has them.
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const int shift = int(std::lround(QFontMetricsF(captionFont(true, false)).ascent() -
                                      QFontMetricsF(cell.font).ascent()));
    const QPalette::ColorGroup group =
        cell.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    const QPalette::ColorRole role =
        cell.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->save();
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(group, role));
    painter->drawText(cell.rect.adjusted(margin, shift, -margin, 0), int(cell.displayAlignment),
                      label);
    painter->restore();
  }
};

}  // namespace

QColor categoryColor(Category category) {
  switch (category) {
    case Category::workspace:
      return QColor(0, 122, 255);
    case Category::accessibility:
      return QColor(175, 82, 222);
    case Category::ableton:
      return QColor(255, 149, 0);
    case Category::state:
      return QColor(52, 199, 89);
    case Category::app:
      return secondaryTextColor(QApplication::palette());
    case Category::snapshot:
      return QColor(255, 45, 85);
  }
  return {};
}

QString timeText(Date date) {
  const auto millis = static_cast<qint64>(std::floor(date.secondsSince1970 * 1000));
  return QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("HH:mm:ss.zzz"));
}

void EventLogModel::setEntries(std::vector<EventLog::Entry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

int EventLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(entries_.size());
}

int EventLogModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant EventLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(entries_.size())) return {};
  const EventLog::Entry& entry = entries_[std::size_t(index.row())];
  const auto column = Column(index.column());
  switch (role) {
    case Qt::DisplayRole:
      if (column == time) return timeText(entry.timestamp);
      if (column == category) return QString::fromUtf8(rawValue(entry.category));
      return QString::fromStdString(entry.message);
    case Qt::FontRole:
      return captionFont(column != category, column == category);
    case Qt::ForegroundRole:
      if (column == time) return secondaryTextColor(QApplication::palette());
      if (column == category) return categoryColor(entry.category);
      return {};
    case Qt::TextAlignmentRole:
      return int(Qt::AlignLeft | Qt::AlignTop);
    default:
      return {};
  }
}

DebugWindow::DebugWindow(EnvironmentStore store, EventLog& eventLog, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), eventLog_(eventLog), model_(this) {
  setWindowTitle(QStringLiteral("TREVIO — Debug log"));
  setMinimumSize(560, 480);
  resize(720, 540);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 12, 12, 12);
  header->setSpacing(12);
  auto* trust = new QHBoxLayout;
  trust->setSpacing(8);
  trustDot_ = new Dot(this);
  trustLabel_ = new QLabel(this);
  trustLabel_->setFont(systemFont(13, QFont::DemiBold));
  trust->addWidget(trustDot_);
  trust->addWidget(trustLabel_);
  header->addLayout(trust);
  header->addStretch();
  settings_ = new QPushButton(QStringLiteral("Open Privacy settings"), this);
  connect(settings_, &QPushButton::clicked, this, [this] { accessibility_->openSettings(); });
  header->addWidget(settings_);
  root->addLayout(header);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  root->addWidget(line);

  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(12, 6, 12, 6);
  toolbar->setSpacing(8);
  count_ = new QLabel(this);
  count_->setFont(captionFont(false, true));
  toolbar->addWidget(count_);
  picker_ = new QComboBox(this);
  picker_->setFixedWidth(140);
  picker_->setToolTip(QStringLiteral("Filter"));
  picker_->addItem(QStringLiteral("All"));
  for (const Category category : allCases<Category>()) {
    picker_->addItem(QString::fromUtf8(rawValue(category)), int(category));
  }
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    const QVariant data = picker_->itemData(index);
    setFilter(data.isValid() ? std::optional(Category(data.toInt())) : std::nullopt);
  });
  toolbar->addWidget(picker_);
  toolbar->addStretch();
  clear_ = new QPushButton(QStringLiteral("Clear"), this);
  // Empties the whole log, whatever the filter shows.
  connect(clear_, &QPushButton::clicked, this, [this] { eventLog_.setEntries({}); });
  toolbar->addWidget(clear_);
  root->addLayout(toolbar);
  auto* line2 = new QFrame(this);
  line2->setFrameShape(QFrame::HLine);
  root->addWidget(line2);

  table_ = new QTableView(this);
  table_->setModel(&model_);
  table_->setShowGrid(false);
  table_->setWordWrap(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->horizontalHeader()->hide();
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(captionFont(true, false)).height() +
                                                  kRowPadding);
  table_->horizontalHeader()->resizeSection(EventLogModel::time, 96);
  // 72 wide, or what the longest label needs in this system's font.
  int categoryWidth = 72;
  const QFontMetrics labelMetrics(captionFont(false, true));
  const int cellMargins = 2 * cellTextMargin(*table_);
  for (const Category category : allCases<Category>()) {
    categoryWidth = std::max(
        categoryWidth,
        labelMetrics.horizontalAdvance(QString::fromUtf8(rawValue(category))) + cellMargins);
  }
  table_->horizontalHeader()->resizeSection(EventLogModel::category, categoryWidth);
  table_->setItemDelegateForColumn(EventLogModel::category, new CategoryCellDelegate(table_));
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setContentsMargins(8, 8, 8, 8);
  auto* copy = new QAction(table_);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, [this] { copySelection(); });
  table_->addAction(copy);
  root->addWidget(table_, 1);
  connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column) {
    if (column == EventLogModel::message) runOnce(fitScheduled_, &DebugWindow::fitRowHeights);
  });
  // The message column takes the width the window gains or loses once the table has laid out
  // its header again, after the resize itself: the rows follow then.
  table_->viewport()->installEventFilter(this);

  observation_ = observeValue(
      store_, [](const EnvironmentFeature::State* s) { return s && s->accessibilityTrusted; },
      [this](bool trusted) { renderTrust(trusted); });
  // An append at the cap announces the append and the trim; the list follows once, after both.
  connect(&eventLog_, &EventLog::entriesChanged, this,
          [this] { runOnce(refreshScheduled_, &DebugWindow::refresh); });
  lastCount_ = eventLog_.entries().size();  // opening the window scrolls nowhere
  refresh();
}

QString DebugWindow::trustText() const {
  return trustLabel_->text();
}

QColor DebugWindow::trustColor() const {
  return static_cast<Dot*>(trustDot_)->color();
}

QString DebugWindow::countText() const {
  return count_->text();
}

void DebugWindow::renderTrust(bool trusted) {
  static_cast<Dot*>(trustDot_)->setColor(trusted ? QColor(52, 199, 89) : QColor(255, 59, 48));
  trustLabel_->setText(QStringLiteral("Accessibility: ") +
                       (trusted ? QStringLiteral("trusted") : QStringLiteral("not trusted")));
  // Trusted, there is nothing left to grant (and on systems without such a permission no pane
  // to open): no button.
  settings_->setVisible(!trusted);
}

void DebugWindow::setFilter(std::optional<Category> category) {
  filter_ = category;
  const int index = category ? picker_->findData(int(*category)) : 0;
  picker_->setCurrentIndex(index);
  refresh();
}

// Runs `work` on the next turn of the loop, once however often it was asked for meanwhile.
void DebugWindow::runOnce(bool& scheduled, void (DebugWindow::*work)()) {
  if (scheduled) return;
  scheduled = true;
  QTimer::singleShot(0, this, [this, &scheduled, work] {
    scheduled = false;
    (this->*work)();
  });
}

void DebugWindow::refresh() {
  const auto& all = eventLog_.entries();
  std::vector<EventLog::Entry> shown;
  if (filter_) {
    for (const auto& entry : all) {
      if (entry.category == *filter_) shown.push_back(entry);
    }
  } else {
    shown.assign(all.begin(), all.end());
  }
  count_->setText(QString::asprintf("Event log (%lld/%lld)", static_cast<long long>(shown.size()),
                                    static_cast<long long>(all.size())));
  model_.setEntries(std::move(shown));
  fitRowHeights();
  const bool countChanged = all.size() != lastCount_;
  lastCount_ = all.size();
  if (countChanged && !filter_ && !all.empty()) {
    table_->scrollToBottom();
    ++autoScrolls_;
  }
}

bool DebugWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_->viewport() && event->type() == QEvent::Resize)
    runOnce(fitScheduled_, &DebugWindow::fitRowHeights);
  return QWidget::eventFilter(watched, event);
}

// Rows are one line high; only a message wider than its column gets the lines it wraps onto,
// measured as the cell draws it, inside the cell's text margins. Measuring just those keeps a
// full log cheap to redraw on every append and every step of a resize.
void DebugWindow::fitRowHeights() {
  const QFont font = captionFont(true, false);
  const QFontMetrics metrics(font);
  const int line = table_->verticalHeader()->defaultSectionSize();
  const int width = table_->columnWidth(EventLogModel::message) - 2 * cellTextMargin(*table_);
  if (width <= 0) return;
  const auto& entries = model_.entries();
  for (std::size_t row = 0; row < entries.size(); ++row) {
    const QString message = QString::fromStdString(entries[row].message);
    int height = line;
    if (message.contains(QLatin1Char('\n')) || metrics.horizontalAdvance(message) > width) {
      height = std::max(line, wrappedHeight(message, font, width) + kRowPadding);
    }
    if (table_->rowHeight(int(row)) != height) table_->setRowHeight(int(row), height);
  }
}

void DebugWindow::showHistorySaves(const ExportHistory& history) {
  historySaves_ = new QLabel(this);
  historySaves_->setWordWrap(true);
  historySaves_->setContentsMargins(12, 6, 12, 6);
  historySaves_->setStyleSheet(QStringLiteral("color: white; background: rgb(255, 59, 48);"));
  // Right under the status header and its rule.
  static_cast<QVBoxLayout*>(layout())->insertWidget(2, historySaves_);
  const auto render = [this, &history] {
    const auto& problem = history.saveProblem();
    historySaves_->setText(problem ? QStringLiteral("History saves are failing: ") +
                                         QString::fromStdString(*problem)
                                   : QString());
    historySaves_->setVisible(problem.has_value());
  };
  connect(&history, &ExportHistory::saveFinished, this, render);
  render();
}

void DebugWindow::copySelection() const {
  QStringList lines;
  for (const QModelIndex& row : table_->selectionModel()->selectedRows(EventLogModel::message)) {
    lines << model_.data(row, Qt::DisplayRole).toString();
  }
  if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

}  // namespace trevio
