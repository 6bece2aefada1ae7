-- Run by ardour_session_test.py under ardour7-lua (Ardour's headless Lua
-- interpreter, on its dummy audio backend):
--
--   ardour7-lua ardour_session.lua create FOLDER NAME FORMAT PLUGIN LENGTH TRACK...
--       a new 48 kHz session with one track (mono input) per TRACK, each
--       with the plug-in on it and the plug-in's first channel alone on a
--       master input of its own; the master has as many channels as there
--       are tracks, so an export holds each track in a channel of its own. Every track plays one region,
--       LENGTH samples from the start, of one mono source; Ardour writes it
--       silent (a bounce, as it writes any recording) and reports its path
--       for the caller to fill. A track marked "wheel" also takes MIDI, from
--       a MIDI track of its own playing one silent region of its own, whose
--       path is reported too; the track monitors its input as well as its
--       region (Ardour hands an audio track's MIDI input to its plug-ins only
--       then)
--   ardour7-lua ardour_session.lua inspect FOLDER NAME
--       opens the session, reports what Ardour shows of each track's
--       plug-in, and saves it again
--
-- FORMAT is lv2 or vst3, PLUGIN the LV2 URI or the VST3 name. A TRACK is
-- "name|id=value|id=value...[|wheel]", controls named as the parameters
-- (LV2: by ID, VST3: by name, both in lower case), values as Ardour takes
-- them. Reports are lines starting with "report", fields separated by tabs.

local function report (...)
  print (table.concat ({ "report", ... }, "\t"))
end

local function fail (message)
  print ("error\t" .. message)
  os.exit (1)
end

local function split (text, separator)
  local parts = {}
  for part in string.gmatch (text, "[^" .. separator .. "]+") do parts[#parts + 1] = part end
  return parts
end

-- The plug-in's automatable controls, by their names in lower case, an LV2
-- property control's name (the property's URI) cut after its last colon.
local function controls_of (insert)
  local automatable = insert:to_automatable ()
  local found = {}
  for parameter in automatable:all_automatable_params ():iter () do
    local control = automatable:automation_control (parameter, false)
    local id = string.lower (string.match (control:name (), "([^:]*)$"))
    found[#found + 1] = { name = id, control = control, type = parameter:type () }
  end
  return found
end

local function plugin_insert_of (route)
  local index = 0
  while true do
    local processor = route:nth_plugin (index)
    if processor:isnil () then return nil end
    local insert = processor:to_plugininsert ()
    if not insert:isnil () and insert:plugin (0):name () == "Zelbrin" then return insert end
    index = index + 1
  end
end

local function create (folder, name, format, plugin, length, tracks)
  local kinds = { lv2 = ARDOUR.PluginType.LV2, vst3 = ARDOUR.PluginType.VST3 }
  local session = create_session (folder, name, 48000)
  if not session then fail ("could not create the session") end

  local master = session:master_out ()
  while master:input ():n_ports ():n_audio () < #tracks do
    master:input ():add_port ("", nil, ARDOUR.DataType ("audio"))
  end
  while master:output ():n_ports ():n_audio () < #tracks do
    master:output ():add_port ("", nil, ARDOUR.DataType ("audio"))
  end

  -- Left to itself, Ardour connects a new track's outputs to all of the
  -- master's inputs, in the background; the connections are made below.
  ARDOUR.config ():set_output_auto_connect (0)

  local made, wheels = {}, {}
  for index, spec in ipairs (tracks) do
    local fields = split (spec, "|")
    local list = session:new_audio_track (1, 1, nil, 1, fields[1], ARDOUR.PresentationInfo.max_order,
                                          ARDOUR.TrackMode.Normal, true)
    local track = list:front ()
    made[#made + 1] = track

    local processor = ARDOUR.LuaAPI.new_plugin (session, plugin, kinds[format], "")
    if processor:isnil () then fail ("Ardour cannot load " .. plugin .. " as " .. format) end
    track:add_processor_by_index (processor, 0, nil, true)

    local controls = controls_of (processor:to_insert ())
    for i = 2, #fields do
      local key, value = string.match (fields[i], "^(.-)=(.*)$")
      if fields[i] == "wheel" then
        wheels[track:name ()] = true
        key = nil
      end
      local set = key == nil
      for _, c in ipairs (controls) do
        if c.name == key then
          c.control:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
          set = true
        end
      end
      if not set then
        local names = {}
        for _, c in ipairs (controls) do names[#names + 1] = c.name end
        fail ("no control " .. key .. " among: " .. table.concat (names, ", "))
      end
    end
  end

  -- The first of each track's outputs (the plug-in's first channel) goes to
  -- a master input of the track's own. With their panners bypassed, the
  -- tracks and the master pass each channel through at unity gain (the
  -- master's panner would otherwise spread its inputs over its outputs).
  for index, track in ipairs (made) do
    local output = track:output ()
    output:disconnect_all (nil)
    output:connect (output:audio (0), master:input ():audio (index - 1):name (), nil)
    track:panner_shell ():set_bypassed (true)
  end
  master:panner_shell ():set_bypassed (true)

  local midi = {}
  for _, track in ipairs (made) do
    if wheels[track:name ()] then
      local input = track:input ()
      input:disconnect_all (nil)
      if input:add_port ("", nil, ARDOUR.DataType ("midi")) ~= 0 then fail ("no MIDI input on " .. track:name ()) end
      local one = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
      local player = session:new_midi_track (one, one, false, ARDOUR.PluginInfo (), nil, nil, 1, track:name () .. " wheel",
                                             ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
      player:output ():disconnect_all (nil)
      player:output ():connect (player:output ():midi (0), input:midi (0):name (), nil)
      track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorCue, PBD.GroupControlDisposition.NoGroup)
      midi[#midi + 1] = player
    end
  end

  -- ardour7-lua cannot import a file, but a bounce of an empty track writes
  -- a source and a region as an import would; every track plays that region.
  local region = made[1]:bounce_range (0, length, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, "input")
  if region:isnil () then fail ("the bounce made no region") end
  for _, track in ipairs (made) do
    track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)
  end
  report ("source", region:source (0):to_filesource ():path ())
  for _, player in ipairs (midi) do
    local events = player:bounce_range (0, length, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, "wheel")
    if events:isnil () then fail ("the MIDI bounce made no region") end
    player:playlist ():add_region (events, Temporal.timepos_t (0), 1, false, 0, 0, false)
    report ("midi-source", events:source (0):to_filesource ():path ())
  end

  -- Let the engine run a few cycles, so that the plug-ins have heard their
  -- new values before they are asked for their state.
  ARDOUR.LuaAPI.usleep (500000)
  session:save_state ("", false, false, false, false, false)
  report ("created", name)
end

local function inspect (folder, name)
  local session = load_session (folder, name)
  if not session then fail ("could not open the session") end

  -- A few cycles of the engine, so that the plug-ins have run since they
  -- were restored.
  ARDOUR.LuaAPI.usleep (500000)

  for route in session:get_tracks ():iter () do
    local insert = plugin_insert_of (route)
    -- (The MIDI tracks that play the wheel have none.)
    if insert then
      local track = route:name ()
      report ("latency", track, tostring (insert:signal_latency ()))

      for _, c in ipairs (controls_of (insert)) do
        local d = c.control:desc ()
        report ("control", track, c.name, ARDOUR.LuaAPI.ascii_dtostr (c.control:get_value ()),
                tostring (c.type), tostring (d.integer_step), tostring (d.rangesteps), tostring (d.toggled),
                d.print_fmt or "", d.label or "")
      end

      for preset in insert:plugin (0):get_info ():get_presets (false):iter () do
        report ("preset", track, preset.uri, preset.label)
      end
    end
  end

  session:save_state ("", false, false, false, false, false)
  report ("inspected", name)
end

local command = arg[1]
if command == "create" then
  local tracks = {}
  for i = 7, #arg do tracks[#tracks + 1] = arg[i] end
  create (arg[2], arg[3], arg[4], arg[5], tonumber (arg[6]), tracks)
elseif command == "inspect" then
  inspect (arg[2], arg[3])
else
  fail ("usage: ardour_session.lua create FOLDER NAME FORMAT PLUGIN LENGTH TRACK... | inspect FOLDER NAME")
end
close_session ()
