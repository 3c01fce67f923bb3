// Shader node: a round plasma glow filling the square, animated by "time";
// "center" (the node's position in pixels) shifts its phase so that nodes at
// different places do not pulse in step.
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 v_position;
uniform vec2 center;
uniform vec2 resolution;
uniform float time;

void main() {
    vec2 p = v_position / resolution * 2.0 - 1.0;  // -1..1 across the square
    float r = length(p);
    float t = time + (center.x + center.y) * 0.003;
    float v = sin(p.x * 6.0 + t * 2.0) + sin(p.y * 7.0 - t * 1.5) +
              sin((p.x + p.y) * 5.0 + t) + sin(r * 10.0 - t * 3.0);
    vec3 colour = 0.5 + 0.5 * cos(vec3(0.0, 2.1, 4.2) + v * 1.3 + t * 0.5);
    float fade = smoothstep(1.0, 0.7, r);
    gl_FragColor = vec4(colour, fade);
}
