#include "plot_tool/plot_program.h"

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cmath>
#include <iostream>

#include "analysis/limits.h"
#include "analysis/plot_data.h"
#include "analysis/plot_load.h"
#include "analysis/utc_time.h"
#include "archive_records/archive_records.h"
#include "cli/cli_app.h"
#include "cli/command_files.h"
#include "cli/plot_command.h"
#include "cli/time_option.h"
#include "decoder/visible_text.h"
#include "outputs/output_file.h"
#include "plot/plot_image.h"

namespace quorvex::plottool {
namespace {

using cli::Complain;
using cli::kExitFailure;
using cli::kExitOk;
using cli::kExitUsage;
using cli::PlotOptions;
using cli::Shown;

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

int Draw(const PlotOptions& options) {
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
    return Usage(cli::NoTimeMessage("--from", options.from));
  if (!options.to.empty() && !(to = ParseUtcText(options.to)))
    return Usage(cli::NoTimeMessage("--to", options.to));
  if (from && to && !(*to > *from)) return Usage("--to must lie after --from");

  LimitsReadResult limits;
  if (!cli::LoadLimits(options.limits, limits)) return kExitFailure;

  // The image is opened before the logs are decoded, so that one that cannot
  // be written, or is one of the logs, is refused before any work.
  OutputFile out;
  const std::vector<std::string> archive{options.archive};
  if (!cli::OpenOutput(out, options.output, options.archive.empty() ? options.logs : archive))
    return kExitFailure;

  // Only the parameters drawn are kept.
  PlotColumns columns(PlotParametersOf(parameters));
  int status = kExitOk;
  if (options.archive.empty())
    status = DecodeIntoColumns(options.logs, columns);
  else if (const std::string error = LoadArchivePlotColumns(options.archive, from.value_or(NAN),
                                                            to.value_or(NAN), columns);
           !error.empty()) {
    Complain(error);
    return kExitFailure;
  }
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

  // The image is drawn without a display, so only an offscreen platform
  // plugin is loaded. The toolkit's own notes about the desktop session mean
  // nothing to a script; only its errors are passed on.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      Complain(message.toLocal8Bit().toStdString());
  });
  static int argc = 1;
  static char name[] = "quorvex-plot";
  static char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);

  const QByteArray bytes = RenderPlotImage(request, *size, *format);
  if (bytes.isEmpty()) {
    Complain("the image could not be drawn");
    return kExitFailure;
  }
  out.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  return cli::FinishOutput(out, options.output, status);
}

}  // namespace

int Run(int argc, char** argv) {
  // The same subcommand as quorvex-cli's, so that both read the options
  // alike; the command line has already checked them when it starts this.
  CLI::App app{"Draws the images of quorvex-cli plot", "quorvex-cli"};
  app.require_subcommand(1);
  PlotOptions options;
  CLI::App* plot = cli::AddPlotCommand(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::cerr << "quorvex-cli: " << error.what() << "\n\n" << cli::CommandHelp(*plot);
    return kExitUsage;
  }
  return Draw(options);
}

}  // namespace quorvex::plottool
