; Leaves: four travelling sine waves displace each vertex, attenuated by
; (1 - v)^2 so that the fixed part of the plant (v = 1) stays still.
vs_1_1
dcl_position v0
dcl_normal v3
dcl_texcoord0 v7
dcl_texcoord1 v8
; phases: c14 (x c25.x) + c15 (y c25.x) + t c16
mul r9.xy, v0.xy, c25.x
mul r0, c14, r9.x
mad r0, c15, r9.y, r0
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
; displacement: (c11, c12, c13) . sines, times (1 - v)^2
dp4 r3.x, r1, c11
dp4 r3.y, r1, c12
dp4 r3.z, r1, c13
add r4.x, c0.z, -v7.y
mul r4.x, r4.x, r4.x
mad r5.xyz, r3.xyz, r4.x, v0.xyz
mov r5.w, c0.z
dp4 oPos.x, r5, c4
dp4 oPos.y, r5, c5
dp4 oPos.z, r5, c6
dp4 oPos.w, r5, c7
; camera distance of the undisplaced vertex
mov r9, v0
mov r9.w, c0.z
dp4 r10.x, r9, c21
dp4 r10.y, r9, c22
dp4 r10.z, r9, c23
dp4 r10.w, r9, c24
dp3 r11.w, r10, r10
rsq r11.y, r11.w
mul r11.z, r11.w, r11.y
mov oD0, c26
mov oT0.xy, v7.xy
mov oT1.xy, v8.xy
; exponential fog
mul r11.x, r11.z, c20.w
exp r12.x, -r11.x
mov oFog, r12.x
