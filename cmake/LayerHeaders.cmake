# tolvarn_layer_headers(objects public_folder [private_folder...]): a layer's headers as file
# sets of its object library: those under public_folder for the layers above (the folder is
# their include path), those under each private folder for the layer's own sources alone.
function(tolvarn_layer_headers objects public_folder)
  file(GLOB_RECURSE public CONFIGURE_DEPENDS ${public_folder}/*.h)
  target_sources(${objects} PUBLIC FILE_SET HEADERS BASE_DIRS ${public_folder} FILES ${public})
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE private CONFIGURE_DEPENDS ${folder}/*.h)
    target_sources(${objects} PRIVATE FILE_SET ${folder}_headers TYPE HEADERS BASE_DIRS ${folder} FILES ${private})
  endforeach()
endfunction()
