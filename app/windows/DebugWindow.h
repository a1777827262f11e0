#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <vector>

#include "app/api/EventLog.h"
#include "app/api/ExportHistory.h"
#include "app/windows/WindowStores.h"
#include "core/clients/AccessibilityClient.h"
#include "core/runtime/Dependencies.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace trevio {

// The event log's entries as rows: time, category, message.
class EventLogModel : public QAbstractTableModel {
 public:
  enum Column { time, category, message };

  using QAbstractTableModel::QAbstractTableModel;

  void setEntries(std::vector<EventLog::Entry> entries);
  const std::vector<EventLog::Entry>& entries() const { return entries_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<EventLog::Entry> entries_;
};

// The label and colour of an event-log category.
QColor categoryColor(EventLog::Category category);
// "HH:mm:ss.SSS" in the local time zone.
QString timeText(Date date);

// The event log, live and filterable by category, under the process's accessibility status.
// Changes nothing but the log itself ("Clear").
class DebugWindow : public QWidget {
 public:
  DebugWindow(EnvironmentStore store, EventLog& eventLog, QWidget* parent = nullptr);

  // Adds a line under the status that shows while the history's saves are failing.
  void showHistorySaves(const ExportHistory& history);

  // For tests: what the window shows.
  QString trustText() const;
  QColor trustColor() const;
  QString countText() const;
  const EventLogModel& rows() const { return model_; }
  std::optional<EventLog::Category> filter() const { return filter_; }
  void setFilter(std::optional<EventLog::Category> category);
  QComboBox* filterPicker() const { return picker_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* settingsButton() const { return settings_; }
  QTableView* table() const { return table_; }
  // How often the list scrolled to its last row by itself.
  int autoScrolls() const { return autoScrolls_; }
  // The history-saves line; nullptr before showHistorySaves().
  QLabel* historySavesLine() const { return historySaves_; }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void renderTrust(bool trusted);
  void runOnce(bool& scheduled, void (DebugWindow::*work)());
  void refresh();
  void fitRowHeights();
  void copySelection() const;

  // Space below a row's text, so that lines of adjacent rows do not touch.
  static constexpr int kRowPadding = 2;

  EnvironmentStore store_;
  EventLog& eventLog_;
  Dependency<AccessibilityClient> accessibility_;
  std::optional<EventLog::Category> filter_;
  EventLogModel model_;
  QWidget* trustDot_;
  QLabel* trustLabel_;
  QPushButton* settings_;
  QLabel* count_;
  QComboBox* picker_;
  QPushButton* clear_;
  QTableView* table_;
  QLabel* historySaves_ = nullptr;
  std::size_t lastCount_ = 0;
  bool refreshScheduled_ = false;
  bool fitScheduled_ = false;
  int autoScrolls_ = 0;
  EnvironmentStore::Observation observation_;
};

}  // namespace trevio
