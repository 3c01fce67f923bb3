// Shader node: the square's corners in node space, through the engine's
// model-view-projection matrix.
attribute vec4 aVertex;
uniform mat4 u_MVPMatrix;
varying vec2 v_position;

void main() {
    gl_Position = u_MVPMatrix * aVertex;
    v_position = aVertex.xy;
}
