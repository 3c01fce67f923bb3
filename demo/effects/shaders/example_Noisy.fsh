// Noise: film grain over the picture, one grain per texel, changing with
// the engine's clock.
#ifdef GL_ES
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
uniform vec2 resolution;  // the texture's size in pixels
uniform float u_time;     // seconds the scene runner has run

const float amount = 0.35;

float grain(vec2 cell) {
    return fract(sin(dot(cell, vec2(12.9898, 78.233))) * 43758.5453);
}

void main() {
    vec4 c = texture2D(u_texture, v_texCoord);
    vec2 cell = floor(v_texCoord * resolution);
    float n = grain(cell + vec2(floor(u_time * 24.0) * 7.31, 0.0)) - 0.5;
    gl_FragColor = vec4(clamp(c.rgb + vec3(n * amount), 0.0, 1.0), c.a) * v_fragmentColor;
}
