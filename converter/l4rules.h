// l4rules.h: conversion rules of the list converter: file names and the text
// a date field becomes in a list.
#pragma once

#include <cstdint>

// The input name expanded to a full path: a leading drive letter ("C:") is
// dropped, backslashes separate directories as slashes do, a relative name is
// taken from the current directory, and the directory part is resolved the way
// the system resolves it when it exists.  Returns a malloc'd string, or null
// when memory runs out.
char *list4_full_path(const char *argument);

// The list file names for an input: its base name (no directory, no extension)
// followed by ".tgd" and ".tgx", relative to the current directory.  Both are
// malloc'd; returns 0, or -1 when memory runs out (nothing is left allocated).
int32_t list4_output_names(const char *full_path, char **data_name, char **caption_name);

// The list text of a date field's stored YYYYMMDD: MM/DD/YY (8 characters, no
// NUL).  Only the last two digits of the year count; characters the field does
// not have (a field narrower than 8) count as blanks, and a blank or
// unreadable part becomes 00.
void list4_date_text(const char *field, int32_t width, char *text);
