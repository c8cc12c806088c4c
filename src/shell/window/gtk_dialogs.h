// Native GTK file choosers for the window shell. A chooser lives on the GTK
// thread; the worker thread that asked blocks until the user answers.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "core/host.h"

namespace dalvo {

class GtkDialogs final : public Dialogs {
 public:
  // parent gives the window the choosers are modal to (or null); it is called
  // on the GTK thread.
  explicit GtkDialogs(std::function<GtkWindow*()> parent);
  ~GtkDialogs() override;

  // Called on worker threads, never on the GTK thread (that would deadlock:
  // the answer needs the GTK main loop).
  Result<std::string> pickFolder(const DialogOptions& opts) override;
  Result<std::string> openFile(const DialogOptions& opts) override;
  Result<std::string> saveFile(const DialogOptions& opts) override;

  // GTK thread, once the main loop has ended: closes open choosers and
  // answers every waiting and every later request as cancelled.
  void close();

  struct State;

 private:
  Result<std::string> ask(GtkFileChooserAction action, const DialogOptions& opts);

  std::shared_ptr<State> state_;
};

}  // namespace dalvo
