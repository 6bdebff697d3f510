// XML and JSON documents to plain Ruby values: nested Hashes, Arrays and Strings.
// parse_xml is an event parser with a table of callbacks (over expat); the Ruby tree builder is
// one user of it. JSON goes through cJSON and one converter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mruby.h>

struct xml_handler;
typedef int (*xml_callback)(xml_handler *handler);
typedef void (*xml_end_callback)(xml_handler *handler);

struct xml_handler {
    int32_t status;            // 0 while parsing, 1 after success, -1 after a failure
    const char *error;         // the failure's message; nullptr after success
    uint32_t line;             // updated before every callback (low 32 bits)
    uint32_t byte_in_line;
    uint32_t total_bytes;
    const char *data;          // the current item's text
    size_t data_len;
    const char *name;          // the previous item's text (attribute name, instruction target)
    size_t name_len;
    void *user;
    xml_callback begin;        // each callback but end answers non-zero to go on
    xml_end_callback end;
    xml_callback element_start;
    xml_callback content;
    xml_callback attribute;
    xml_callback element_end;
    xml_callback processing_instruction;
};

enum { XML_NAME_STACK_BYTES = 8192 };

// 1 after a complete document, 0 after a failure; the end callback has run either way (with
// handler->error set on failure), unless handler is null.
int parse_xml(const char *text, size_t length, xml_handler *handler);

// The value of a JSON text of `length` bytes as Ruby values; nil when it does not parse. Text
// after the first complete value, or from the first NUL byte on, is ignored. Integral numbers
// that fit 64 bits are Integers, read from their own digits so large ids survive; strings and
// keys keep escaped NULs.
mrb_value xml_json_parse_json(mrb_state *mrb, const char *text, size_t length);
// The tree of an XML text; nil when the document fails.
mrb_value xml_json_parse_xml(mrb_state *mrb, const char *text, size_t length, bool strip);

// FFI::Misc#parse_xml, #parse_xml_file, #parse_json, #parse_json_file.
void ffi_init_xml_json(mrb_state *mrb, struct RClass *misc_class);
