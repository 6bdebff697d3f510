// The natives of host/'s modules, each group installed at its place in the natives table
// (app/natives_table).
#pragma once
#include <mruby.h>
#include "host/log.h"

// FFI::Misc#cvar_register, #cvar_get, #cvar_set, #cvar_islocked
void host_natives_define_cvars(mrb_state *mrb, struct RClass *misc);

// FFI::Misc#log(subsystem, level, text), #log_escape(text) and, when runtime_class is given,
// runtime_class#flush_logs.
void host_natives_define_log(mrb_state *mrb, struct RClass *runtime_class);
// Who reads the entries of every step before they are published (the runtime's console). A
// flush_logs in the middle of a step hands its entries to it first, as the end of the step
// does, so that no entry is published unread. Null: published only.
typedef void (*log_reader_fn)(mrb_state *mrb, const log_entry *list);
void log_set_step_reader(log_reader_fn reader);

// runtime_class#reload_requested_ruby_files_synchronously: loads every file of the runtime's
// reload list (get_ruby_reload_list) in order, then calls reload_complete when there was one.
void host_natives_define_reload(mrb_state *mrb, struct RClass *runtime_class);
mrb_value loom_runtime_reload_requested_ruby_files_synchronously(mrb_state *mrb, mrb_value self);
