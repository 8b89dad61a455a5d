#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/limits.h"
#include "analysis/plot_data.h"
#include "archive/store/archive_store.h"
#include "decoder/record_store.h"
#include "window/commands/background_call.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace quorvex {

class PlotCanvas;

// The parameters ticked last in a plot window, kept in the user's settings
// (UserSettings(), "plot/parameters", by their captions); the default ones
// before the first plot window.
std::vector<int> RememberedPlotParameters();
void RememberPlotParameters(const std::vector<int>& parameters);

// A record as the plot holds it: its position in decoding order, its
// reception time and the values of the parameters the plot holds (the others
// are 0), by which the main window's store is asked whether it holds the
// same record.
struct PlotRecord {
  std::uint32_t position = 0;
  double time = 0;
  PlotParameters parameters;
  std::array<float, kParameterCount> values{};
};

// The analysis plot beside the main window: a list of the 41 captions with
// check boxes, the plot of the checked parameters against reception time,
// the From/To range in UTC, and the image export. It holds its own decoding
// of the log set, without the store's limit of records, and of it only the
// checked parameters: checking another decodes the set again for it alone,
// clearing one lets its values go. An archive is read on a thread of its
// own, the window answering meanwhile; a load that fails keeps the plot as
// it was and says why.
class PlotWindow : public QWidget {
  Q_OBJECT

 public:
  // Parameters checked when the window opens: Battery Volt and Battery Temp.
  static const std::vector<int>& defaultParameters();

  explicit PlotWindow(QWidget* parent = nullptr);
  ~PlotWindow() override;

  // Decodes the log set for the plot and shows its whole time range.
  void load(const std::vector<std::string>& logSet);
  // Starts reading the telemetry records of the archive `name` in `range`
  // for the plot, which then shows that whole range; until then, or when
  // they cannot be read in full, the plot stays as it was.
  void loadArchive(const std::string& name, const archive::TimeRange& range);
  // Whether an archive is being read.
  bool reading() const { return reading_ != Reading::None; }
  // Shows the records of the main window's store, as a reception fills it.
  // A range the user zoomed into stays; the whole range grows with the
  // records.
  void showStore(const RecordStore& records, const std::string& recordingPath);
  // The record at `position` in decoding order; nothing when the plot does
  // not hold it.
  std::optional<PlotRecord> recordAt(std::uint32_t position) const;
  const std::vector<std::string>& logSet() const { return logSet_; }
  void setLimits(const LimitTable* limits);

  std::vector<int> chosenParameters() const;
  void setChosenParameters(const std::vector<int>& parameters);

  // The From/To fields: applies them, or says in the status line what is
  // wrong with them.
  bool applyRangeFields();
  // Writes the plot at `size` as PNG or SVG (by the name's extension) and
  // says so in the status line. A name of one of the logs is refused.
  bool saveImage(const QString& path, QSize size);
  QSize imageSize() const;

  QString statusText() const;
  QString hoverText() const;
  PlotCanvas* canvas() const { return canvas_; }
  QListWidget* parameterList() const { return list_; }
  QLineEdit* fromField() const { return from_; }
  QLineEdit* toField() const { return to_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* saveButton() const { return save_; }
  const PlotColumns& columns() const { return *columns_; }

 signals:
  // A click on a record: its position in decoding order, from 1.
  void recordClicked(std::uint32_t position);
  // The user ticked or cleared a parameter.
  void chosenParametersChanged(const std::vector<int>& parameters);

 public slots:
  void setStatusText(const QString& text);

 private:
  void createControls();
  void showRange(double t0, double t1);
  void chooseImageFile();
  QString loadSummary() const;
  void fitRangeFields();
  void resetRange();
  void showRangeError(const QString& text);

  // Brings the columns to the checked parameters; true when they hold them.
  bool followChosenParameters(const std::vector<int>& parameters);
  // Decodes the regular files of the log set into `columns`, with the wait
  // cursor and each log's name in the status line; how many logs failed.
  std::size_t decodeLogSet(PlotColumns& columns);
  // Reads the records of the archive `name` in `range`, the values of
  // `parameters`, on a thread of its own, with the busy cursor; then hands
  // them to `done` with "" or why they could not be read in full. A later
  // read, or another source, lets it go.
  enum class Reading { None, Source, Parameters };
  using ArchiveColumns =
      std::function<void(std::unique_ptr<PlotColumns> columns, const std::string& error)>;
  void readArchive(const std::string& name, const archive::TimeRange& range,
                   PlotParameters parameters, Reading reading, ArchiveColumns done);
  void stopReading();
  // Says why a load failed; the plot stays as it was.
  void showLoadFailure(const std::string& error);
  void takeColumns(std::unique_ptr<PlotColumns> columns);

  std::unique_ptr<PlotColumns> columns_;
  std::vector<std::string> logSet_;
  const RecordStore* store_ = nullptr;  // the store shown while fromStore_
  std::string recordingPath_;
  std::size_t failedLogs_ = 0;
  std::size_t skippedLogs_ = 0;  // names of the set that are no regular files
  bool fromStore_ = false;       // the records are the store's, not the set's
  std::string archive_;          // the archive the records are from; "" for logs
  archive::TimeRange archiveRange_;  // of the archive's records shown
  BackgroundCall archiveRead_;
  Reading reading_ = Reading::None;
  std::string readName_;  // the archive being read
  PlotCanvas* canvas_ = nullptr;
  QListWidget* list_ = nullptr;
  QLineEdit* from_ = nullptr;
  QLineEdit* to_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* save_ = nullptr;
  QSpinBox* imageWidth_ = nullptr;
  QSpinBox* imageHeight_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* hover_ = nullptr;
  bool rangeErrorShown_ = false;  // the status line says what is wrong with From/To
};

}  // namespace quorvex
