/* A plain C client: the header must compile as C and the library must load
 * and answer through it. */
#include <stdio.h>
#include <string.h>

#include "sorvanta/engine.h"

int main(void) {
    const char *error = vesk_last_error();
    if (error == NULL || strcmp(error, "") != 0) return 1;
    if (vesk_is_indexing() || vesk_is_index_ready()) return 2;
    if (!vesk_unload_index()) return 3;
    if (vesk_index_revision() != 1 || vesk_indexed_file_count() != 0) return 4;
    SearchTiming timing;
    if (vesk_get_last_search_timing(NULL) || !vesk_get_last_search_timing(&timing)) return 5;
    vesk_free_string(NULL);
    puts("C client ok");
    return 0;
}
