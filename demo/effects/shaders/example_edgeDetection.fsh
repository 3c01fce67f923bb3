// Edge detection: a Sobel filter over the picture's brightness, one texel
// apart; edges light up white, flat areas go dark.
#ifdef GL_ES
precision mediump float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
uniform vec2 resolution;  // the texture's size in pixels

float brightness(vec2 offset) {
    vec4 c = texture2D(u_texture, v_texCoord + offset / resolution);
    return dot(c.rgb, vec3(0.299, 0.587, 0.114)) * c.a;
}

void main() {
    float tl = brightness(vec2(-1.0, -1.0));
    float t = brightness(vec2(0.0, -1.0));
    float tr = brightness(vec2(1.0, -1.0));
    float l = brightness(vec2(-1.0, 0.0));
    float r = brightness(vec2(1.0, 0.0));
    float bl = brightness(vec2(-1.0, 1.0));
    float b = brightness(vec2(0.0, 1.0));
    float br = brightness(vec2(1.0, 1.0));
    float gx = (tr + 2.0 * r + br) - (tl + 2.0 * l + bl);
    float gy = (bl + 2.0 * b + br) - (tl + 2.0 * t + tr);
    float edge = clamp(length(vec2(gx, gy)), 0.0, 1.0);
    float alpha = texture2D(u_texture, v_texCoord).a;
    gl_FragColor = vec4(vec3(edge), max(alpha, edge)) * v_fragmentColor;
}
