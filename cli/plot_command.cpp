#include "cli/plot_command.h"

#include <CLI/CLI.hpp>
#include <QGuiApplication>

#include "analysis/limits.h"
#include "analysis/plot_data.h"
#include "analysis/plot_load.h"
#include "analysis/utc_time.h"
#include "cli/cli_app.h"
#include "cli/command_files.h"
#include "decoder/visible_text.h"
#include "outputs/output_file.h"
#include "plot/plot_image.h"

namespace quorvex::cli {
namespace {

// Decodes the logs into plot columns and tells which could not be read.
// Returns the exit status.
int DecodeIntoColumns(const std::vector<std::string>& paths, PlotColumns& columns) {
  int status = kExitOk;
  for (const PlotLoadFailure& failure : LoadPlotColumns(paths, columns)) {
    Complain(std::string(failure.opened ? "error reading " : "cannot open ") +
             Shown(failure.path) + ": " + failure.error);
    status = kExitFailure;
  }
  return status;
}

int Usage(const std::string& message) {
  Complain(message);
  return kExitUsage;
}

}  // namespace

CLI::App* AddPlotCommand(CLI::App& app, PlotOptions& options) {
  CLI::App* plot = app.add_subcommand(
      "plot", "Draw parameters against reception time (UTC) into a PNG or SVG image");
  plot->add_option("--param", options.parameters,
                   "Caption of a parameter to draw (repeat for more); parameters of one unit "
                   "share a panel")
      ->required();
  plot->add_option("--from", options.from, "Start of the time range, \"YYYY-MM-DD hh:mm:ss\" UTC");
  plot->add_option("--to", options.to, "End of the time range, \"YYYY-MM-DD hh:mm:ss\" UTC");
  plot->add_option("--size", options.size, "Image size in pixels, WIDTHxHEIGHT")
      ->capture_default_str();
  plot->add_option("--limits", options.limits, "Limits file (limits.ini) drawn as bands");
  plot->add_option("-o,--output", options.output,
                   "The image to write; its name ends in .png or .svg")
      ->required();
  plot->add_option("LOG", options.logs, "Log files (.kss), decoded in path order")->required();
  return plot;
}

int RunPlot(const PlotOptions& options) {
  std::vector<int> parameters;
  for (const std::string& caption : options.parameters) {
    const int index = ParameterCatalogue::findCaption(caption);
    if (index < 0) return Usage("no parameter has the caption " + QuotedExcerpt(caption));
    parameters.push_back(index);
  }
  const std::optional<PlotImageFormat> format = PlotImageFormatOf(options.output);
  if (!format) return Usage("the output's name must end in .png or .svg: " + Shown(options.output));
  const std::optional<QSize> size = ParseImageSize(options.size);
  if (!size)
    return Usage("--size takes WIDTHxHEIGHT, each side " + std::to_string(kMinImageSide) + " to " +
                 std::to_string(kMaxImageSide) + " pixels: " + Shown(options.size));
  std::optional<double> from, to;
  if (!options.from.empty() && !(from = ParseUtcText(options.from)))
    return Usage("--from is no UTC time \"YYYY-MM-DD[ hh:mm[:ss]]\": " + Shown(options.from));
  if (!options.to.empty() && !(to = ParseUtcText(options.to)))
    return Usage("--to is no UTC time \"YYYY-MM-DD[ hh:mm[:ss]]\": " + Shown(options.to));
  if (from && to && !(*to > *from)) return Usage("--to must lie after --from");

  LimitsReadResult limits;
  if (!LoadLimits(options.limits, limits)) return kExitFailure;

  // The image is opened before the logs are decoded, so that one that cannot
  // be written, or is one of the logs, is refused before any work.
  OutputFile out;
  if (!OpenOutput(out, options.output, options.logs)) return kExitFailure;

  PlotColumns columns;
  int status = DecodeIntoColumns(options.logs, columns);
  if (columns.recordsWithoutTime() > 0)
    Complain(std::to_string(columns.recordsWithoutTime()) +
             " records without a usable reception time left out");

  PlotRequest request;
  request.columns = &columns;
  request.parameters = parameters;
  const auto [first, last] = FullTimeRange(columns);
  request.t0 = from.value_or(first);
  request.t1 = to.value_or(last);
  // A range given on one side only that misses the logs: an hour from that side.
  if (!(request.t1 > request.t0)) {
    if (to)
      request.t0 = request.t1 - 3600;
    else
      request.t1 = request.t0 + 3600;
  }
  request.limits = limits.found ? &limits.table : nullptr;
  if (columns.lowerBound(request.t0) >= columns.upperBound(request.t1))
    Complain("no record lies in the time range");

  // The image is drawn without a display; no other subcommand creates an
  // application object, so only this one needs a platform plugin. The
  // toolkit's own notes about the desktop session mean nothing to a script;
  // only its errors are passed on.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      Complain(message.toLocal8Bit().toStdString());
  });
  static int argc = 1;
  static char name[] = "quorvex-cli";
  static char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);

  const QByteArray bytes = RenderPlotImage(request, *size, *format);
  if (bytes.isEmpty()) {
    Complain("the image could not be drawn");
    return kExitFailure;
  }
  out.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  return FinishOutput(out, options.output, status);
}

}  // namespace quorvex::cli
