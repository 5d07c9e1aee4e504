; Grass: four travelling sine waves bend each tuft by its instance size,
; more at the tip (v = 0) than at the root (v = 1), and modulate its
; brightness; light-map coordinates come from the bent local position.
vs_1_1
def c39, 1.44269502, 0, 0, 0
dcl_position v0
dcl_texcoord0 v7
; phases: c14 x + c15 y + t c16
mul r0, c14, v0.x
mad r0, c15, v0.y, r0
mov r8, c16
mad r0, r8, c1.x, r0
; fractional part, one pair of components at a time
frc r1.xy, r0
mov r2.xy, r0.zw
frc r2.xy, r2
mov r1.zw, r2.xyxy
; angle = (frac * 1.07 - 0.5) * 2 pi
mul r1, r1, c10.x
add r1, r1, -c0.y
mul r1, r1, c17.w
; sine by its odd series up to the ninth power
mul r2, r1, r1
mul r3, r2, r1
mul r4, r3, r2
mul r5, r4, r2
mul r6, r5, r2
mad r1, r3, c8.x, r1
mad r1, r4, c8.y, r1
mad r1, r5, c8.z, r1
mad r1, r6, c8.w, r1
; bend: (c11, c12, c13) . sines, times (1 - v)^2 and the instance size
dp4 r3.x, r1, c11
dp4 r3.y, r1, c12
dp4 r3.z, r1, c13
add r4.x, c0.z, -v7.y
mul r4.x, r4.x, r4.x
mul r4.x, r4.x, v7.z
mad r5.xyz, r3.xyz, r4.x, v0.xyz
mov r5.w, c0.z
dp4 oPos.x, r5, c4
dp4 oPos.y, r5, c5
dp4 oPos.z, r5, c6
dp4 oPos.w, r5, c7
; brightness: c19.y - (c18 . sines) (c19.x, c19.z, c19.x), times the ambient
dp4 r6.x, r1, c18
mov r8, c19
mul r7.xyz, r8.xzx, -r6.x
add r7.xyz, r7.xyz, r8.y
mul r7.xyz, r7.xyz, c38.xyz
; light-map coordinates
add r14.xy, r5.xy, -c21.xy
mul r14.xy, r14.xy, c20.xy
; camera distance of the bent vertex
dp4 r9.x, r5, c23
dp4 r9.y, r5, c24
dp4 r9.z, r5, c25
dp4 r9.w, r5, c26
dp3 r10.x, r9, r9
rsq r10.y, r10.x
mul r10.z, r10.x, r10.y
; projected shadow coordinates (c27-c30 map camera space), divided by w
dp4 r15.x, r9, c27
dp4 r15.y, r9, c28
dp4 r15.w, r9, c30
rcp r15.w, r15.w
mul oT1.xy, r15.xy, r15.w
mov oD0.xyz, r7.xyz
mov oD0.w, c0.z
add r14.x, c0.z, -r14.x
mov oT0.x, r14.x
mov oT0.y, r14.y
mov oT2.x, r14.x
mov oT2.y, r14.y
mov oT3.xy, v7.xy
; linear fog: (end - d) / (end - start)
add r11.x, c22.y, -r10.z
mul oFog, r11.x, c22.z
