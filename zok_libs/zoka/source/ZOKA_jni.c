/* The Java host's entry points into the publisher SDK: the writable path
 * (com.zok_sdk.ZOKSDK) and the analytics calls (com.zok.sdk.ZOKSDK). Java
 * texts are turned into real UTF-8 through their UTF-16 characters. */
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include "zok_libs/zok_core/source/zok_support.h"
#include "zok_libs/zok_core/source/zokcore.h"
#include "zok_libs/zoka/source/ZOKA.h"

/* UTF-8 copy of a Java string (NULL for a null string or without memory); an
 * unpaired surrogate becomes U+FFFD. The caller frees it. */
static char* utf8_of(JNIEnv* env, jstring text) {
    if (!text) return NULL;
    jsize length = (*env)->GetStringLength(env, text);
    const jchar* chars = (*env)->GetStringChars(env, text, NULL);
    if (!chars) return NULL;
    char* out = malloc((size_t)length * 3 + 1);
    if (out) {
        size_t at = 0;
        for (jsize i = 0; i < length; i++) {
            unsigned long c = chars[i];
            if (c >= 0xd800 && c <= 0xdbff && i + 1 < length && chars[i + 1] >= 0xdc00 &&
                chars[i + 1] <= 0xdfff) {
                c = 0x10000 + ((c - 0xd800) << 10) + (chars[i + 1] - 0xdc00);
                i++;
            } else if (c >= 0xd800 && c <= 0xdfff) {
                c = 0xfffd;
            }
            if (c < 0x80) {
                out[at++] = (char)c;
            } else if (c < 0x800) {
                out[at++] = (char)(0xc0 | c >> 6);
                out[at++] = (char)(0x80 | (c & 0x3f));
            } else if (c < 0x10000) {
                out[at++] = (char)(0xe0 | c >> 12);
                out[at++] = (char)(0x80 | (c >> 6 & 0x3f));
                out[at++] = (char)(0x80 | (c & 0x3f));
            } else {
                /* two UTF-16 units became four bytes: within the 3-per-unit room */
                out[at++] = (char)(0xf0 | c >> 18);
                out[at++] = (char)(0x80 | (c >> 12 & 0x3f));
                out[at++] = (char)(0x80 | (c >> 6 & 0x3f));
                out[at++] = (char)(0x80 | (c & 0x3f));
            }
        }
        out[at] = '\0';
    }
    (*env)->ReleaseStringChars(env, text, chars);
    return out;
}

JNIEXPORT void JNICALL Java_com_zok_1sdk_ZOKSDK_initializeSDK(JNIEnv* env, jclass cls,
                                                              jstring path) {
    (void)cls;
    char* text = utf8_of(env, path);
    /* The path keeps whole characters: a cut inside a character would name
     * another directory. */
    if (text && strlen(text) >= ZOK_WRITABLE_PATH_SIZE) {
        size_t cut = ZOK_WRITABLE_PATH_SIZE - 1;
        while (cut > 0 && ((unsigned char)text[cut] & 0xc0) == 0x80) cut--;
        text[cut] = '\0';
    }
    zok_setWritablePath(text ? text : "");
    free(text);
}

JNIEXPORT void JNICALL Java_com_zok_sdk_ZOKSDK_nativeTrackStart(JNIEnv* env, jclass cls) {
    (void)env, (void)cls;
    zaSessionStart();
}

JNIEXPORT void JNICALL Java_com_zok_sdk_ZOKSDK_nativeTrackSession(JNIEnv* env, jclass cls) {
    (void)env, (void)cls;
    zaSessionEnd();
}

JNIEXPORT void JNICALL Java_com_zok_sdk_ZOKSDK_nativeTrackBirth(JNIEnv* env, jclass cls) {
    (void)env, (void)cls; /* the first-run event is sent by analytics start-up itself */
}

JNIEXPORT void JNICALL Java_com_zok_sdk_ZOKSDK_nativeTrackRegister(JNIEnv* env, jclass cls,
                                                                   jstring uid) {
    (void)cls;
    char* text = utf8_of(env, uid);
    zaRegister(text ? text : "");
    free(text);
}

JNIEXPORT void JNICALL Java_com_zok_sdk_ZOKSDK_nativeTrackLogin(JNIEnv* env, jclass cls,
                                                                jstring uid) {
    (void)cls;
    char* text = utf8_of(env, uid);
    zaLogin(text ? text : "");
    free(text);
}

JNIEXPORT void JNICALL Java_com_zok_sdk_ZOKSDK_nativeTrackCharge(JNIEnv* env, jclass cls,
                                                                 jstring transaction_id,
                                                                 jstring currency, jdouble amount) {
    (void)cls;
    char* transaction = utf8_of(env, transaction_id);
    char* code = utf8_of(env, currency);
    zaChargeWithTransaction(transaction ? transaction : "", code, amount);
    free(transaction);
    free(code);
}

/* The host's way to start analytics: the token and mode come from the
 * settings "analytics_token" and "analytics_mode" unless the host passes
 * them (a non-empty token, a mode of 0 or more). */
JNIEXPORT void JNICALL Java_com_zok_sdk_ZOKSDK_nativeInitAnalytics(JNIEnv* env, jclass cls,
                                                                   jstring token, jint mode) {
    (void)cls;
    char* text = utf8_of(env, token);
    const char* use_token = text && text[0] ? text : zok_setting_text(ZOKA_SETTING_TOKEN);
    int use_mode = mode >= 0 ? (int)mode : atoi(zok_setting_text(ZOKA_SETTING_MODE));
    zaInit(use_token, use_mode);
    free(text);
}
