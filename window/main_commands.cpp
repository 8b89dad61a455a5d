#include "window/main_commands.h"

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>

#include "window/form/form1.h"

namespace quorvex {

MainCommands::MainCommands(DecoderState& state, Form1& window, CommandParts parts)
    : window_(window),
      messageBox_(parts.dialogs.messageBox ? *parts.dialogs.messageBox : ownMessageBox_),
      fileDialog_(parts.dialogs.fileDialog ? *parts.dialogs.fileDialog : ownFileDialog_),
      converterStarter_(parts.converterStarter ? *parts.converterStarter : ownStarter_),
      open_(state, window, fileDialog_, messageBox_),
      openArchive_(state, window,
                   parts.archiveDialog ? *parts.archiveDialog : ownArchiveDialog_, messageBox_),
      exports_(state, open_.logSet(), window),
      capture_(state, open_.logSet(), window, messageBox_, converterStarter_),
      plot_(state, open_.logSet(), window),
      receiver_(new TncReceiver(state, window)) {
  receiver_->useActions(window.receiveAction(), window.stopReceivingAction());
  createActions(parts.showInfo);
  followMainWindow();
}

void MainCommands::createActions(const std::function<void()>& showInfo) {
  // The events a load lets run may start another load; it is not taken.
  QObject::connect(window_.openAction(), &QAction::triggered, &window_, [this] {
    if (!loading()) open_.run();
  });
  QObject::connect(window_.openArchiveAction(), &QAction::triggered, &window_, [this] {
    if (!loading()) openArchive_.run();
  });
  // Nor does a reception start, which would empty the store the load fills.
  receiver_->setMayStart([this] { return !loading(); });
  // Open Archive is offered when Open is: not while a reception fills the
  // store.
  QObject::connect(window_.openAction(), &QAction::enabledChanged, window_.openArchiveAction(),
                   &QAction::setEnabled);
  QObject::connect(&window_, &Form1::logsDropped, &window_,
                   [this](const std::vector<std::string>& paths) {
                     if (!loading()) open_.openPaths(paths);
                   });
  QObject::connect(&window_, &Form1::loadCancelRequested, &window_, [this] {
    open_.cancel();
    openArchive_.cancel();
  });
  // Exit ends the program at once; nothing is asked and nothing is saved.
  QObject::connect(window_.plotAction(), &QAction::triggered, &window_, [this] { plot_.run(); });
  QObject::connect(window_.exitAction(), &QAction::triggered, &window_,
                   [] { QCoreApplication::quit(); });
  QObject::connect(window_.writeCsvAction(), &QAction::triggered, &window_,
                   [this] { exports_.writeCsvFile(); });
  QObject::connect(window_.writeTlmAction(), &QAction::triggered, &window_,
                   [this] { exports_.writeTlmFile(); });
  QObject::connect(window_.captureButton(), &QPushButton::clicked, &window_,
                   [this] { capture_.run(); });
  if (showInfo) QObject::connect(window_.infoAction(), &QAction::triggered, &window_, showInfo);
}

// The plot shows what the main window holds: the set of each Open and drop,
// and the records of a reception as they arrive.
void MainCommands::followMainWindow() {
  open_.setAfterLoad([this] { plot_.followLogSet(); });
  openArchive_.setAfterLoad([this] {
    plot_.followArchive(openArchive_.source().name, openArchive_.source().range);
  });
  QObject::connect(receiver_, &TncReceiver::started, &plot_, &PlotCommand::followReception);
  QObject::connect(receiver_, &TncReceiver::recordsShown, &plot_, &PlotCommand::followStore);
}

}  // namespace quorvex
