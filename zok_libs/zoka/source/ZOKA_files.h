/* The files the SDK keeps its state in, in the app's writable folder, named
 * by the SDK itself so that other parts (the content rollback, which must
 * leave them in place) need not know them. Any thread. */
#ifndef ZOKA_FILES_H
#define ZOKA_FILES_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when `name` (a file name in the writable folder, no folder part) is one
 * of the SDK's state files: its settings file or an analytics retry file. */
int zoka_is_state_file(const char* name);

#ifdef __cplusplus
}
#endif

#endif
