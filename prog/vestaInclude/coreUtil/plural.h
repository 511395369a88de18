#pragma once

// Plural-form rules (count -> form index 0..2, -1 for no rule) and the start-up of the localization
// from a settings block.

class DataBlock;

typedef int (*plural_form_fn_t)(int n);

int indo_europian_plural(int n);
int slavic_plural(int n);
int czech_plural(int n);
int polish_plural(int n);
int romanian_plural(int n);
int null_plural(int n);

plural_form_fn_t get_plural_form_function_for_lang(const char *lang);
int get_plural_form_id(int n);
int get_plural_form_id_for_lang(const char *lang, int n);

bool startup_localization_V2(const DataBlock &blk, const char *lang = nullptr);
bool startup_localization(const DataBlock &blk, int col);
