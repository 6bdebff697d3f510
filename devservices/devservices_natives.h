// The developer services' natives on FFI::Misc, each group installed at its place in the
// natives table (app/natives_table).
#pragma once
#include <mruby.h>

// http_get, http_head, http_post, http_post_body, http_put
void devservices_natives_define_client(mrb_state *mrb, struct RClass *misc);
// read_file_tail, http_respond, httpserver_init
void devservices_natives_define_server(mrb_state *mrb, struct RClass *misc);
// get_local_ip_address
void devservices_natives_define_local_address(mrb_state *mrb, struct RClass *misc);
