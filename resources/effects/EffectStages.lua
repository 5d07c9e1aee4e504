-- Stage elements for meta effects: a textured stage reading the texture
-- coordinate set the material gives for its map.
function TexturedStage(stage, map, uvSet, op)
  local lines = {
    '      <Stage>',
    '        <Texture Value="Variable:' .. map .. '"/>',
    '        <TextureStageState State="ColorOp" Value="' .. op .. '"/>',
    '        <TextureStageState State="ColorArg1" Value="Texture"/>',
    '        <TextureStageState State="ColorArg2" Value="' .. (stage == 0 and 'Diffuse' or 'Current') .. '"/>',
    '        <TextureStageState State="TexCoordIndex" Value="' .. string.format('%d', uvSet) .. '"/>',
    '      </Stage>',
  }
  return table.concat(lines, '\n') .. '\n'
end
