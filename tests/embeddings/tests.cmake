# The embedding tests run the real helper (assets/embeddings/embed.mjs) with
# the npm packages of the semantic pack, installed into the build tree from
# the pack's lock file, and a tiny model with the real model's inputs and
# output, written by Debian's python3-onnx. Both are fixtures set up by CTest;
# a failure of either fails the tests. Without Node the tests are skipped,
# as the dashboard tests are.
find_program(VK_EMBED_NODE node)
find_program(VK_EMBED_NPM npm)
# Debian's interpreter, which python3-onnx belongs to (not one found first on PATH).
find_program(VK_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(VK_EMBED_DIR ${CMAKE_BINARY_DIR}/embeddings-pack)
set(VK_EMBED_TOKENIZER ${VK_FIXTURES_DIR}/embeddings/tokenizer.json)
target_compile_definitions(${sub}_tests PRIVATE
  VK_EMBED_NODE="${VK_EMBED_NODE}"
  VK_EMBED_HELPER="${CMAKE_SOURCE_DIR}/assets/embeddings/embed.mjs"
  VK_EMBED_MODULES="${VK_EMBED_DIR}"
  VK_EMBED_MODEL="${VK_EMBED_DIR}/model_quantized.onnx"
  VK_EMBED_TOKENIZER="${VK_EMBED_TOKENIZER}")
if(VK_EMBED_NODE AND VK_EMBED_NPM)
  file(READ ${VK_EMBED_TOKENIZER} tokenizer_json)
  string(JSON vocab_size LENGTH "${tokenizer_json}" model vocab)
  add_test(NAME embeddings_npm_install
           COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/assets/embeddings -DDST=${VK_EMBED_DIR}
                   -DNPM=${VK_EMBED_NPM} -DCHECK=onnxruntime-node
                   -P ${CMAKE_SOURCE_DIR}/cmake/NpmInstall.cmake)
  add_test(NAME embeddings_tiny_model
           COMMAND ${VK_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/make_tiny_model.py
                   ${VK_EMBED_DIR}/model_quantized.onnx ${vocab_size})
  set_tests_properties(embeddings_npm_install embeddings_tiny_model PROPERTIES
                       FIXTURES_SETUP embeddings_pack LABELS "unit;${sub}" TIMEOUT 600)
  # The model is written into the folder npm ci empties first.
  set_tests_properties(embeddings_tiny_model PROPERTIES DEPENDS embeddings_npm_install)
  set(VK_FOLDER_TEST_PROPERTIES FIXTURES_REQUIRED embeddings_pack)
endif()
