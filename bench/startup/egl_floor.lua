-- The floor of a cold start to a first frame: LuaJIT with EGL initialised
-- on Mesa's surfaceless platform, a 1024 x 768 pbuffer and a GL ES 2
-- context made current, one clear, glFinish. Prints the monotonic clock
-- (seconds) once the frame is finished, as first_frame.lua does.
local ffi = require("ffi")
ffi.cdef [[
typedef void* EGLDisplay; typedef void* EGLConfig; typedef void* EGLSurface;
typedef void* EGLContext; typedef int EGLint; typedef intptr_t EGLAttrib;
EGLDisplay eglGetPlatformDisplay(unsigned platform, void* native, const EGLAttrib* attribs);
unsigned eglInitialize(EGLDisplay d, EGLint* major, EGLint* minor);
unsigned eglBindAPI(unsigned api);
unsigned eglChooseConfig(EGLDisplay d, const EGLint* attribs, EGLConfig* configs, EGLint size,
                         EGLint* count);
EGLSurface eglCreatePbufferSurface(EGLDisplay d, EGLConfig c, const EGLint* attribs);
EGLContext eglCreateContext(EGLDisplay d, EGLConfig c, EGLContext share, const EGLint* attribs);
unsigned eglMakeCurrent(EGLDisplay d, EGLSurface draw, EGLSurface read, EGLContext c);
void glClearColor(float r, float g, float b, float a);
void glClear(unsigned mask);
void glFinish(void);
typedef struct { long tv_sec; long tv_nsec; } floor_timespec;
int clock_gettime(int clock, floor_timespec* t);
]]
local egl = ffi.load("libEGL.so.1")
local gl = ffi.load("libGLESv2.so.2")
local display = egl.eglGetPlatformDisplay(0x31DD, nil, nil)
assert(display ~= nil and egl.eglInitialize(display, nil, nil) == 1, "no EGL display")
egl.eglBindAPI(0x30A0)
local config, count = ffi.new("EGLConfig[1]"), ffi.new("EGLint[1]")
local attribs = ffi.new("EGLint[13]", 0x3033, 1, 0x3040, 4, 0x3024, 8, 0x3023, 8, 0x3022, 8,
                        0x3021, 8, 0x3038)
assert(egl.eglChooseConfig(display, attribs, config, 1, count) == 1 and count[0] > 0, "no config")
local surface = egl.eglCreatePbufferSurface(display, config[0],
                                            ffi.new("EGLint[5]", 0x3057, 1024, 0x3056, 768, 0x3038))
local context = egl.eglCreateContext(display, config[0], nil, ffi.new("EGLint[3]", 0x3098, 2, 0x3038))
assert(egl.eglMakeCurrent(display, surface, surface, context) == 1, "eglMakeCurrent failed")
gl.glClearColor(0, 0, 0, 1)
gl.glClear(0x4000)
gl.glFinish()
local t = ffi.new("floor_timespec")
ffi.C.clock_gettime(1, t)
io.write(string.format("%d.%09d\n", tonumber(t.tv_sec), tonumber(t.tv_nsec)))
