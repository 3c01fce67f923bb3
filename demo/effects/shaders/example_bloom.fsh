// Bloom: the picture plus a soft glow of its bright parts, gathered over a
// 5 x 5 neighbourhood two texels apart.
#ifdef GL_ES
precision mediump float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
uniform vec2 resolution;  // the texture's size in pixels

const float threshold = 0.55;
const float strength = 2.5;

void main() {
    vec2 texel = 2.0 / resolution;
    vec4 base = texture2D(u_texture, v_texCoord);
    vec3 glow = vec3(0.0);
    for (int i = -2; i <= 2; i++) {
        for (int j = -2; j <= 2; j++) {
            vec4 s = texture2D(u_texture, v_texCoord + vec2(float(i), float(j)) * texel);
            glow += max(s.rgb - vec3(threshold), vec3(0.0)) * s.a;
        }
    }
    glow *= strength / 25.0;
    float alpha = clamp(base.a + dot(glow, vec3(0.333)), 0.0, 1.0);
    gl_FragColor = vec4(clamp(base.rgb * base.a + glow, 0.0, 1.0) / max(alpha, 0.001), alpha) *
                   v_fragmentColor;
}
