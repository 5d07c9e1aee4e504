# The unit scripts' methods: "Unit" and "UnitManager" calls on handles of
# every kind with argument stacks decoded from the input, and frames of the
# controller, over a small scene with a loaded walk surface.
tarn_add_fuzzer(unit_script_args LABEL Units
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit_script_args.cpp
  LIBS engine)
