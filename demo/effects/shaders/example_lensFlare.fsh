// Lens flare: a light near the sprite's top-left corner with a halo and
// three ghosts along the line through the sprite's centre, over the picture.
// The sprite's own coordinates come from the texture coordinates scaled by
// textureResolution / resolution, which assumes a frame whose origin is a
// multiple of its size in the texture (a whole picture, or a grid atlas) and
// a content scale factor of 1.
#ifdef GL_ES
precision mediump float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
uniform vec2 resolution;         // the sprite's content size in points
uniform vec2 textureResolution;  // the texture's size in pixels
uniform float u_time;

float spot(vec2 p, vec2 at, float radius) {
    float d = length(p - at);
    return radius * radius / (d * d + radius * radius);
}

void main() {
    vec4 c = texture2D(u_texture, v_texCoord);
    vec2 p = fract(v_texCoord * textureResolution / resolution);  // 0..1 over the frame, y down
    vec2 aspect = vec2(resolution.x / resolution.y, 1.0);
    vec2 light = vec2(0.22 + 0.05 * sin(u_time), 0.22);
    vec2 axis = vec2(0.5) - light;
    vec3 flare = vec3(1.0, 0.9, 0.7) * spot(p * aspect, light * aspect, 0.06);
    flare += vec3(0.4, 0.6, 1.0) * 0.5 * spot(p * aspect, (light + axis * 1.3) * aspect, 0.05);
    flare += vec3(0.6, 1.0, 0.5) * 0.4 * spot(p * aspect, (light + axis * 1.7) * aspect, 0.03);
    flare += vec3(1.0, 0.5, 0.8) * 0.3 * spot(p * aspect, (light + axis * 2.2) * aspect, 0.08);
    float halo = length((p - light) * aspect);
    flare += vec3(1.0, 0.8, 0.5) * 0.25 * smoothstep(0.04, 0.0, abs(halo - 0.3));
    float alpha = clamp(c.a + dot(flare, vec3(0.333)), 0.0, 1.0);
    vec3 rgb = clamp(c.rgb * c.a + flare, 0.0, 1.0) / max(alpha, 0.001);
    gl_FragColor = vec4(rgb, alpha) * v_fragmentColor;
}
