#include "shell/window/gtk_dialogs.h"

#include <cctype>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

#include "base/textutil.h"
#include "shell/window/ui_thread.h"

namespace dalvo {

namespace {

struct Request {
  GtkFileChooserAction action;
  DialogOptions opts;
  std::promise<std::string> answer;
  bool answered = false;  // guarded by State::mu
  GtkFileChooserNative* chooser = nullptr;
};

// "*.rpf" -> "*.[rR][pP][fF]": file filters match without regard to letter
// case, as the launcher's users know them from Windows.
std::string caselessGlob(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    const char lo = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (lo == up) {
      out += c;
    } else {
      out += '[';
      out += lo;
      out += up;
      out += ']';
    }
  }
  return out;
}

void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    std::string_view rest = f.pattern;
    while (!rest.empty()) {
      const size_t semi = rest.find(';');
      std::string_view one = text::trim(rest.substr(0, semi));
      if (!one.empty()) gtk_file_filter_add_pattern(filter, caselessGlob(one).c_str());
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

const char* acceptLabel(GtkFileChooserAction action) {
  switch (action) {
    case GTK_FILE_CHOOSER_ACTION_SAVE:
      return "_Simpan";
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
      return "_Pilih";
    default:
      return "_Buka";
  }
}

}  // namespace

struct GtkDialogs::State {
  std::function<GtkWindow*()> parent;
  std::mutex mu;
  bool closed = false;
  std::vector<std::shared_ptr<Request>> open;

  // Settles r once; later answers (a chooser closing after close()) are dropped.
  void answer(const std::shared_ptr<Request>& r, std::string path) {
    std::lock_guard lock(mu);
    if (r->answered) return;
    r->answered = true;
    r->answer.set_value(std::move(path));
    std::erase(open, r);
  }

  // GTK thread: drops the chooser of an answered request.
  void release(Request& r) {
    GtkFileChooserNative* chooser = std::exchange(r.chooser, nullptr);
    if (!chooser) return;
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
  }

  // GTK thread.
  void show(const std::shared_ptr<Request>& r, const std::shared_ptr<State>& self) {
    {
      std::lock_guard lock(mu);
      if (r->answered) return;
    }
    const char* title = r->opts.title.empty() ? nullptr : r->opts.title.c_str();
    r->chooser = gtk_file_chooser_native_new(title, parent ? parent() : nullptr, r->action,
                                             acceptLabel(r->action), "_Batal");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(r->chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(r->chooser), TRUE);
    addFilters(fc, r->opts.filters);
    if (!r->opts.defaultDir.empty())
      gtk_file_chooser_set_current_folder(fc, r->opts.defaultDir.c_str());
    if (r->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!r->opts.defaultName.empty())
        gtk_file_chooser_set_current_name(fc, r->opts.defaultName.c_str());
    }
    struct Link {
      std::shared_ptr<State> state;
      std::shared_ptr<Request> request;
    };
    g_signal_connect_data(
        r->chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* link = static_cast<Link*>(data);
          std::string path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              path = name;
              g_free(name);
            }
          }
          link->state->answer(link->request, std::move(path));
          link->state->release(*link->request);
        }),
        new Link{self, r}, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(r->chooser));
  }
};

GtkDialogs::GtkDialogs(std::function<GtkWindow*()> parent) : state_(std::make_shared<State>()) {
  state_->parent = std::move(parent);
}

GtkDialogs::~GtkDialogs() = default;

Result<std::string> GtkDialogs::pickFolder(const DialogOptions& opts) {
  return ask(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, opts);
}
Result<std::string> GtkDialogs::openFile(const DialogOptions& opts) {
  return ask(GTK_FILE_CHOOSER_ACTION_OPEN, opts);
}
Result<std::string> GtkDialogs::saveFile(const DialogOptions& opts) {
  return ask(GTK_FILE_CHOOSER_ACTION_SAVE, opts);
}

Result<std::string> GtkDialogs::ask(GtkFileChooserAction action, const DialogOptions& opts) {
  if (g_main_context_is_owner(g_main_context_default()))
    return fail("dialog asked on the GTK thread, which must stay free to show it");
  auto r = std::make_shared<Request>();
  r->action = action;
  r->opts = opts;
  std::future<std::string> answer = r->answer.get_future();
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return std::string();
    state_->open.push_back(r);
  }
  postToUi([state = state_, r] { state->show(r, state); });
  return answer.get();
}

void GtkDialogs::close() {
  std::vector<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    open = state_->open;
  }
  for (const auto& r : open) {
    state_->answer(r, std::string());
    state_->release(*r);
  }
}

}  // namespace dalvo
